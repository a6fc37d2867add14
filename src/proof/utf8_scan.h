// The character walk of the proofreading passes: one scalar value at a byte position, with the
// well-formed one- to four-byte forms decoded in line and anything else left to base::decode_utf8
// (so a malformed sequence reads as U+FFFD exactly as there).
#pragma once

#include <cstddef>
#include <string_view>

#include "base/utf.h"

namespace scrivlane::proof {

inline char32_t next_scalar(std::string_view text, size_t pos, size_t& len) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data()) + pos;
  const size_t left = text.size() - pos;
  const unsigned char b0 = p[0];
  if (b0 < 0x80) {
    len = 1;
    return b0;
  }
  if (b0 >= 0xE1 && b0 <= 0xEC && left >= 3 && (p[1] & 0xC0) == 0x80 && (p[2] & 0xC0) == 0x80) {
    // The three-byte forms of U+1000..U+CFFF, where Chinese text lies: never overlong, never a
    // surrogate.
    len = 3;
    return (char32_t(b0 & 0x0F) << 12) | (char32_t(p[1] & 0x3F) << 6) | char32_t(p[2] & 0x3F);
  }
  return base::decode_utf8(text, pos, len);
}

}  // namespace scrivlane::proof
