#include "base/json_messages.h"

#include <fmt/format.h>

#include "base/json_writer.h"

namespace scrivlane::base {

std::string describe_json_value(const nlohmann::json& value, JsonNullText null_text) {
  using nlohmann::detail::value_t;
  switch (value.type()) {
    case value_t::null:
    case value_t::discarded:
      return null_text == JsonNullText::UnitValue ? "unit value" : "null";
    case value_t::boolean:
      return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    case value_t::number_unsigned:
      return fmt::format("integer `{}`", value.get<uint64_t>());
    case value_t::number_integer:
      return fmt::format("integer `{}`", value.get<int64_t>());
    case value_t::number_float:
      return fmt::format("floating point `{}`", format_json_double(value.get<double>()));
    case value_t::string: {
      std::string out = "string \"";
      for (char c : value.get_ref<const std::string&>()) {
        if (c == '"' || c == '\\') out.push_back('\\');
        out.push_back(c);
      }
      out.push_back('"');
      return out;
    }
    case value_t::binary:
    case value_t::array:
      return "sequence";
    case value_t::object:
      return "map";
  }
  return "null";
}

std::string json_name_list(std::span<const std::string_view> names) {
  std::string out;
  if (names.size() == 1) return fmt::format("`{}`", names[0]);
  if (names.size() == 2) return fmt::format("`{}` or `{}`", names[0], names[1]);
  if (names.empty()) return out;
  out = "one of ";
  for (size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out.append(", ");
    out.append(fmt::format("`{}`", names[i]));
  }
  return out;
}

std::string json_element_count(size_t n) { return n == 1 ? std::string("1 element") : fmt::format("{} elements", n); }

std::string json_invalid_type(const nlohmann::json& met, std::string_view expected, JsonNullText null_text) {
  return fmt::format("invalid type: {}, expected {}", describe_json_value(met, null_text), expected);
}

std::string json_invalid_value(const nlohmann::json& met, std::string_view expected, JsonNullText null_text) {
  return fmt::format("invalid value: {}, expected {}", describe_json_value(met, null_text), expected);
}

std::string json_invalid_length(size_t n, std::string_view expected) {
  return fmt::format("invalid length {}, expected {}", n, expected);
}

std::string json_missing_field(std::string_view name) { return fmt::format("missing field `{}`", name); }

std::string json_unknown_field(std::string_view name, std::span<const std::string_view> fields) {
  if (fields.empty()) return fmt::format("unknown field `{}`, there are no fields", name);
  return fmt::format("unknown field `{}`, expected {}", name, json_name_list(fields));
}

std::string json_unknown_variant(std::string_view tag, std::span<const std::string_view> variants) {
  return fmt::format("unknown variant `{}`, expected {}", tag, json_name_list(variants));
}

}  // namespace scrivlane::base
