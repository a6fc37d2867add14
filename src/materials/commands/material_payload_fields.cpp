/*
 * Readers for string members of material payloads, which differ in whether they accept an empty
 * string.
 */
#include "materials/commands/material_payload_fields.h"

namespace scrivlane::materials::commands {

base::Result<std::string> read_non_empty_text(const base::Json& value) {
  auto text = base::read_json_string(value);
  if (!text) return text;
  if (text->empty()) return base::fail("value must not be empty");
  return text;
}

base::Result<std::optional<std::string>> read_given_text(const base::Json& value) {
  auto text = base::read_json_string(value);
  // The error is wrapped again because the two results hold different value types.
  if (!text) return std::unexpected(std::move(text.error()));
  return std::optional<std::string>(std::move(*text));
}

}  // namespace scrivlane::materials::commands
