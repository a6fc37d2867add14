/*
 * Turns a command error into a JSON object or straight into its compact text. The text function
 * tries the fixed guard refusals, then assembles simple codes by hand, and leaves the rest to the
 * object and the general writer. All three routes must yield the same bytes.
 */
#include "ipc/command_error.h"

#include <utility>

#include "base/compact_json_lossy.h"

namespace scrivlane::ipc {

nlohmann::json command_error_to_json(V2CommandError error) {
  nlohmann::json out = nlohmann::json::object();
  out["code"] = std::move(error.code);
  // An absent optional adds no member, whereas `data` holding null does.
  if (error.detail) out["detail"] = std::move(*error.detail);
  if (error.data) out["data"] = std::move(*error.data);
  return out;
}

namespace {

// A code made of lower-case letters, digits and "-" alone needs no escaping.
bool is_plain_code(std::string_view code) {
  if (code.empty()) return false;
  for (const char c : code) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  }
  return true;
}

// The texts of the refusals every guarded command may answer, written once.
constexpr std::pair<std::string_view, std::string_view> kGuardRefusalTexts[] = {
    {"invalid-resource", R"({"code":"invalid-resource"})"},
    {"stale-client", R"({"code":"stale-client"})"},
    {"stale-session", R"({"code":"stale-session"})"},
};

}  // namespace

std::string command_error_json_text(V2CommandError error) {
  if (!error.detail && !error.data) {
    for (const auto& [code, text] : kGuardRefusalTexts) {
      if (error.code == code) return std::string(text);
    }
  }
  if (!error.detail && !error.data && is_plain_code(error.code)) {
    std::string text;
    // The fixed parts take 11 characters, so "stale-client" gives 23 and the text grows without
    // reallocating.
    text.reserve(error.code.size() + 12);
    text += "{\"code\":\"";
    text += error.code;
    text += "\"}";
    return text;
  }
  return base::compact_json_lossy(command_error_to_json(std::move(error)));
}

}  // namespace scrivlane::ipc
