#include "journal/journal_utf8.h"

#include <cstddef>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace scrivlane::journal {

namespace {

bool is_continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

}  // namespace

bool is_valid_journal_utf8(std::string_view line) {
  const auto* p = reinterpret_cast<const unsigned char*>(line.data());
  const unsigned char* const end = p + line.size();
  while (p < end) {
#if defined(__SSE2__)
    // Up to the next byte with its high bit set, sixteen bytes at a time.
    while (end - p >= 16) {
      const auto mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))));
      if (mask != 0) {
        p += __builtin_ctz(mask);
        break;
      }
      p += 16;
    }
    if (p == end) break;
#endif
    const unsigned char b = *p;
    if (b < 0x80) {
      ++p;
      continue;
    }
    const ptrdiff_t left = end - p;
    if (b >= 0xC2 && b <= 0xDF) {
      if (left < 2 || !is_continuation(p[1])) return false;
      p += 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
      // E0 needs A0..BF after it (no overlong form), ED 80..9F (no surrogate).
      const unsigned char lo = b == 0xE0 ? 0xA0 : 0x80;
      const unsigned char hi = b == 0xED ? 0x9F : 0xBF;
      if (left < 3 || p[1] < lo || p[1] > hi || !is_continuation(p[2])) return false;
      p += 3;
    } else if (b >= 0xF0 && b <= 0xF4) {
      // F0 needs 90..BF after it (no overlong form), F4 80..8F (nothing above U+10FFFF).
      const unsigned char lo = b == 0xF0 ? 0x90 : 0x80;
      const unsigned char hi = b == 0xF4 ? 0x8F : 0xBF;
      if (left < 4 || p[1] < lo || p[1] > hi || !is_continuation(p[2]) || !is_continuation(p[3])) return false;
      p += 4;
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace scrivlane::journal
