// The texts with which the JSON readers refuse a value.
//
// Every refusal of a typed reader is one of seven templates, filled with a description of the
// value met, a count, a member name or a list of names. The page shows these texts inside the
// shell's argument error, so they are fixed byte for byte.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace scrivlane::base {

// How a refusal names null: "null" for the command readers, "unit value" for the readers of the
// agent settings file and of the settings payloads.
enum class JsonNullText { Null, UnitValue };

// How a refusal describes the value it met:
//   null                 "null"
//   true / false         "boolean `true`" / "boolean `false`"
//   integer              "integer `-1`" (decimal digits with sign)
//   any other number     "floating point `1.0`" (shortest digits that read back, see json_writer.h)
//   string               "string \"...\"" (the text in double quotes; '"' and '\' escaped by '\')
//   array                "sequence"
//   object               "map"
std::string describe_json_value(const nlohmann::json& value, JsonNullText null_text = JsonNullText::Null);

// A list of names, each between backquotes: "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
// An empty list gives the empty text.
std::string json_name_list(std::span<const std::string_view> names);
inline std::string json_name_list(std::initializer_list<std::string_view> names) {
  return json_name_list(std::span<const std::string_view>(names.begin(), names.size()));
}

// "1 element" or "{n} elements" (0 included).
std::string json_element_count(size_t n);

// "invalid type: {met}, expected {expected}"
std::string json_invalid_type(const nlohmann::json& met, std::string_view expected,
                              JsonNullText null_text = JsonNullText::Null);
// "invalid value: {met}, expected {expected}"
std::string json_invalid_value(const nlohmann::json& met, std::string_view expected,
                               JsonNullText null_text = JsonNullText::Null);
// "invalid length {n}, expected {expected}"
std::string json_invalid_length(size_t n, std::string_view expected);
// "missing field `{name}`"
std::string json_missing_field(std::string_view name);
// "unknown field `{name}`, expected {list of fields}", or for a record without members
// "unknown field `{name}`, there are no fields". The name is written as met, unescaped.
std::string json_unknown_field(std::string_view name, std::span<const std::string_view> fields);
// "unknown variant `{tag}`, expected {list of variants}"
std::string json_unknown_variant(std::string_view tag, std::span<const std::string_view> variants);

}  // namespace scrivlane::base
