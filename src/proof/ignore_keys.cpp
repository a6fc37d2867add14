/*
 * Turns a JSON array into a vector of strings, stopping at the first element that is no string and
 * returning its error, so a caller gets the whole list or none of it.
 */
#include "proof/ignore_keys.h"

#include <utility>

#include "base/json_messages.h"

namespace scrivlane::proof {

base::Result<std::vector<std::string>> read_ignore_keys(const base::Json& value) {
  if (!value.is_array()) return base::fail(base::json_invalid_type(value, "a sequence"));
  std::vector<std::string> out;
  out.reserve(value.size());
  for (const base::Json& element : value) {
    auto text = base::read_json_string(element);
    if (!text) return std::unexpected(std::move(text.error()));
    out.push_back(std::move(*text));
  }
  return out;
}

}  // namespace scrivlane::proof
