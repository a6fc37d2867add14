// The character walk of the proofreading passes: one scalar value at a byte position, with ASCII
// and the plain three-byte form of Chinese text (base/byte_scan.h) decoded in line and anything
// else left to base::decode_utf8 (so a malformed sequence reads as U+FFFD exactly as there).
#pragma once

#include <cstddef>
#include <string_view>

#include "base/byte_scan.h"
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
  if (base::is_plain_three_byte(p, left)) {
    len = 3;
    return base::plain_three_byte_value(p);
  }
  return base::decode_utf8(text, pos, len);
}

}  // namespace scrivlane::proof
