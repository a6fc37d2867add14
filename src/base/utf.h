// UTF-8 and UTF-16 helpers. Offsets and lengths sent to the page count UTF-16 code units;
// counts of characters count Unicode scalar values.
//
// Functions that walk UTF-8 treat a byte that does not start a well-formed sequence as one
// replacement character (one scalar value, one UTF-16 unit), so they never fail on bad input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace scrivlane::base {

// Decodes one scalar value at `pos` of `s` (pos < s.size()). Sets `len` to the bytes consumed
// (at least 1). A malformed sequence yields U+FFFD with `len` covering its maximal invalid
// subsequence (the Unicode "best practice" used by lossy decoding).
char32_t decode_utf8(std::string_view s, size_t pos, size_t& len);

// Appends the UTF-8 form of `cp` to `out`.
void append_utf8(std::string& out, char32_t cp);

// UTF-16 code units needed for `s`.
size_t utf16_len(std::string_view s);

// Number of scalar values in `s`.
size_t scalar_count(std::string_view s);

// The byte offset in `s` at which `units` UTF-16 code units have been passed. An offset that falls
// inside a surrogate pair or past the end is clamped to the next scalar boundary / the end.
size_t byte_offset_for_utf16(std::string_view s, size_t units);

// True when `s` is well-formed UTF-8.
bool is_valid_utf8(std::string_view s);

// `bytes` decoded as UTF-8 with one U+FFFD for every maximal invalid subsequence.
std::string utf8_lossy(std::string_view bytes);

// True for the characters of Unicode's White_Space property.
bool is_unicode_white_space(char32_t cp);

// `s` without leading and trailing White_Space characters.
std::string_view trim_white_space(std::string_view s);

}  // namespace scrivlane::base
