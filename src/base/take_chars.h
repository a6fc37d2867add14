// Clipping a text to a number of characters.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace scrivlane::base {

// A new text holding the first `n` characters (Unicode scalar values) of `text`, or the whole
// text when it is shorter. `text` is valid UTF-8.
std::string take_chars(std::string_view text, size_t n);

// The longest start of `bytes` that does not end inside a UTF-8 sequence: an incomplete sequence
// at the very end (at most three bytes) is dropped, nothing else is looked at.
std::string_view drop_cut_sequence(std::string_view bytes);

}  // namespace scrivlane::base
