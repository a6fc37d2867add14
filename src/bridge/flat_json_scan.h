// The pieces of a one-pass reader of flat JSON objects (members whose values are texts, integers,
// true, false or null), as the ledger's lines are: each piece reads one token in place and judges
// it exactly as the general JSON reader would, or gives up so that the general reader judges the
// whole text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/json_view_scan.h"

namespace scrivlane::bridge {

// JSON's four blanks.
inline bool is_json_space(char c) { return base::is_json_white_space(static_cast<unsigned char>(c)); }

// The JSON string whose opening quote is s[i]: true when it is well formed, and then `i` stands
// after its closing quote. Its text is decoded into `out` when one is given (appended), and
// `escaped` (when given) tells whether the string held an escape, that is whether its text
// differs from the bytes between its quotes. A control character, a bad escape or a lone
// surrogate makes it not well formed.
bool scan_json_string(std::string_view s, size_t& i, std::string* out, bool* escaped = nullptr);

// A JSON integer at s[i] that fits 64 bits: unsigned when not negative, at most 2^63 in magnitude
// when negative ("-0" is 0).
struct ScannedInteger {
  bool negative = false;
  uint64_t magnitude = 0;
};

// Reads the integer at s[i] (a "-" or a digit) into `out`, and `i` then stands after it. False,
// `i` unchanged, for what the general reader must judge: a fraction, an exponent, a leading zero,
// a value outside the 64-bit ranges, or no digit at all.
bool scan_json_integer(std::string_view s, size_t& i, ScannedInteger& out);

}  // namespace scrivlane::bridge
