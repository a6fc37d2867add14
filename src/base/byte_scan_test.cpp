#include "base/byte_scan.h"

#include <algorithm>
#include <string>

#include <gtest/gtest.h>

#include "base/utf.h"

namespace scrivlane::base {
namespace {

// Every byte value at every place of a 64-byte window of mixed text (ASCII, two-, three- and
// four-byte characters, a quote, a backslash and a line feed): each scan answers as its byte rule
// does, at every start within the first block and for every run length (the scans read sixteen
// bytes at a time, so a fault at one place or for one byte class would pass a handful of examples).
TEST(ByteScanTest, EveryByteAtEveryPlaceAnswersAsTheByteRule) {
  const std::string window = "ab中é😀x\"q\\n\nz字字é 😀tail, and more text\twith 一 line\n end.";
  ASSERT_GE(window.size(), 64u);
  for (size_t place = 0; place < 64; ++place) {
    for (int b = 0; b < 256; ++b) {
      std::string text = window.substr(0, 64) + std::string(16, '.');  // 16 readable bytes past 64
      text[place] = static_cast<char>(b);
      const auto* p = reinterpret_cast<const unsigned char*>(text.data());
      const std::string where = "byte " + std::to_string(b) + " at " + std::to_string(place);

      uint64_t lf = 0;
      for (size_t i = 0; i < 64; ++i) lf |= uint64_t{text[i] == '\n'} << i;
      ASSERT_EQ(line_feed_mask(text.data()), lf) << where;
      for (size_t n : {size_t{0}, place, std::min<size_t>(place + 1, 63), size_t{63}}) {
        ASSERT_EQ(line_feed_mask(text.data(), n), lf & ((uint64_t{1} << n) - 1)) << where << " n " << n;
      }

      for (size_t from = 0; from < 16; ++from) {
        const unsigned char* q = p + from;
        unsigned stops = 0;
        for (unsigned i = 0; i < 16; ++i) stops |= unsigned{kStringStop[q[i]]} << i;
        ASSERT_EQ(string_stops(q), stops) << where << " from " << from;
        for (unsigned n = 0; n <= 16; ++n) {
          ASSERT_EQ(utf16_units_of_block(q, n), utf16_units_of_valid_utf8(q, q + n)) << where << " n " << n;
        }
        for (const unsigned char* end : {p + 64, p + place + 1, p + place}) {
          if (end < q) continue;
          const unsigned char* stop = q;
          while (stop < end && !kStringStop[*stop]) ++stop;
          ASSERT_EQ(string_run_end(q, end), stop) << where;
          uint64_t units = 7;
          ASSERT_EQ(counted_string_run_end(q, end, units), stop) << where;
          ASSERT_EQ(units, 7 + utf16_units_of_valid_utf8(q, stop)) << where;
          const unsigned char* ascii = q;
          while (ascii < end && *ascii < 0x80) ++ascii;
          ASSERT_EQ(ascii_run_end(q, end), ascii) << where;
        }
      }
    }
  }
}

// The plain three-byte form is exactly a lead E1..EC, EE or EF with two continuation bytes, and it
// decodes as base::decode_utf8 decodes it.
TEST(ByteScanTest, PlainThreeByteFormDecodesAsTheDecoder) {
  const unsigned char seconds[] = {0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xF0, 0xFF};
  for (int b0 = 0; b0 < 256; ++b0) {
    for (unsigned char b1 : seconds) {
      for (unsigned char b2 : seconds) {
        const unsigned char bytes[3] = {static_cast<unsigned char>(b0), b1, b2};
        const bool lead = (b0 >= 0xE1 && b0 <= 0xEC) || b0 == 0xEE || b0 == 0xEF;
        const bool expected = lead && (b1 & 0xC0) == 0x80 && (b2 & 0xC0) == 0x80;
        ASSERT_EQ(is_plain_three_byte(bytes, 3), expected) << b0 << " " << int{b1} << " " << int{b2};
        ASSERT_FALSE(is_plain_three_byte(bytes, 2));
        if (!expected) continue;
        size_t len = 0;
        const std::string_view s(reinterpret_cast<const char*>(bytes), 3);
        ASSERT_EQ(plain_three_byte_value(bytes), decode_utf8(s, 0, len));
        ASSERT_EQ(len, 3u);
      }
    }
  }
}

}  // namespace
}  // namespace scrivlane::base
