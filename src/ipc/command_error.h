// V2CommandError: how a command answers a refusal or failure on the wire.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace scrivlane::ipc {

struct V2CommandError {
  // One of the program's fixed codes: lower-case words joined by "-" ("stale-client").
  std::string code;
  // Human-readable explanation; absent for the guard refusals.
  std::optional<std::string> detail;
  // Structured information for the page; any JSON value, null included.
  std::optional<nlohmann::json> data;

  // The code alone.
  static V2CommandError of(std::string_view code) { return V2CommandError{std::string(code), {}, {}}; }
  static V2CommandError with_detail(std::string_view code, std::string detail) {
    return V2CommandError{std::string(code), std::move(detail), {}};
  }
  static V2CommandError stale_client() { return of("stale-client"); }
  static V2CommandError invalid_resource() { return of("invalid-resource"); }

  friend bool operator==(const V2CommandError&, const V2CommandError&) = default;
};

// The JSON object of `error`: "code", "detail" when present, "data" when present (the value
// itself, null kept as null). As a JSON object its members come in key order: code, data,
// detail. {"code":"stale-client"} for a code alone.
nlohmann::json command_error_to_json(V2CommandError error);

// The compact JSON text of command_error_to_json(error), byte for byte; a code alone is written
// without building a JSON value.
std::string command_error_json_text(V2CommandError error);

}  // namespace scrivlane::ipc
