#include "base/json_reader.h"

namespace scrivlane::base {

std::optional<Json> parse_json(std::string_view text) {
  Json value = Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

Result<std::string> read_json_string(const Json& value) {
  if (!value.is_string()) return fail(json_invalid_type(value, "a string"));
  return value.get<std::string>();
}

Result<bool> read_json_bool(const Json& value) {
  if (!value.is_boolean()) return fail(json_invalid_type(value, "a boolean"));
  return value.get<bool>();
}

Result<uint64_t> read_json_u64(const Json& value) {
  if (value.is_number_unsigned()) return value.get<uint64_t>();
  if (value.is_number_integer()) {
    int64_t n = value.get<int64_t>();
    if (n >= 0) return static_cast<uint64_t>(n);
    return fail(json_invalid_value(value, "u64"));
  }
  return fail(json_invalid_type(value, "u64"));
}

Result<Json> read_json_value(const Json& value) { return value; }

}  // namespace scrivlane::base
