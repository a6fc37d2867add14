// A glance at the start of a JSON text: what one member of its outermost object holds, without
// parsing the rest. Lets a scan over many record files pass over the records that cannot concern
// it after reading a few hundred bytes of each.
#pragma once

#include <cstddef>
#include <string_view>

namespace scrivlane::base {

enum class JsonProbe {
  Equal,      // the member's value is the expected string
  Different,  // the member's value is something else (another string, or not a string)
  Undecided,  // the text must be parsed to tell (or the member was not reached in `text`)
};

// Looks at the first member `name` of the outermost object of `text` (or at element
// `array_index` when the outermost value is an array) and compares its value with `expected`.
// `text` may be a prefix of the whole text.
//
// Different is answered only where a full parse agrees: if the whole text is one well-formed
// value whose objects hold no repeated member, the member found is its only member of that name,
// so its value is what a reader would read. A text that is malformed or repeats the member is
// refused by such a reader anyway. Whatever the glance cannot read with certainty (an escape in
// the member's name or value, text ending early, a value that is not an object or array) is
// Undecided.
JsonProbe probe_outer_string(std::string_view text, std::string_view name, size_t array_index,
                             std::string_view expected);

}  // namespace scrivlane::base
