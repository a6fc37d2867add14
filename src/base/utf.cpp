#include "base/utf.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/byte_scan.h"

namespace scrivlane::base {

char32_t decode_utf8(std::string_view s, size_t pos, size_t& len) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  size_t n = s.size();
  unsigned char b0 = p[pos];
  len = 1;
  if (b0 < 0x80) return b0;
  size_t need;
  char32_t cp;
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    cp = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    cp = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return 0xFFFD;
  }
  for (size_t i = 1; i <= need; ++i) {
    if (pos + i >= n) {
      len = i;
      return 0xFFFD;
    }
    unsigned char b = p[pos + i];
    unsigned char l = (i == 1) ? lo : 0x80;
    unsigned char h = (i == 1) ? hi : 0xBF;
    if (b < l || b > h) {
      len = i;
      return 0xFFFD;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  len = need + 1;
  return cp;
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

namespace {

// Bits set in a 16-bit mask. Where the processor's popcount instruction is not enabled (x86-64
// without -mpopcnt), __builtin_popcount is a call into the compiler's library; a few shifts and
// adds cost less than that call.
inline unsigned bits_set16(unsigned x) {
#if defined(__POPCNT__)
  return static_cast<unsigned>(__builtin_popcount(x));
#else
  x = x - ((x >> 1) & 0x5555u);
  x = (x & 0x3333u) + ((x >> 2) & 0x3333u);
  x = (x + (x >> 4)) & 0x0F0Fu;
  return (x + (x >> 8)) & 0x1Fu;
#endif
}

}  // namespace

size_t utf16_len(std::string_view s) {
  size_t units = 0;
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  size_t i = 0, n = s.size();
  while (i < n) {
#if defined(__SSE2__)
    // Sixteen bytes at a time while they are ASCII bytes and three-byte sequences whose lead
    // byte allows every continuation byte (Chinese text): a block is taken up to its last whole
    // sequence, so the next one starts on a sequence too. Anything else goes byte by byte below.
    while (n - i >= 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
      const unsigned ascii = ~static_cast<unsigned>(_mm_movemask_epi8(v)) & 0xFFFF;
      const unsigned cont = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmplt_epi8(v, _mm_set1_epi8(-64))));
      const __m128i e_row = _mm_cmpeq_epi8(_mm_and_si128(v, _mm_set1_epi8(-16)), _mm_set1_epi8(-32));
      const __m128i e0_or_ed = _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(0xE0))),
                                            _mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(0xED))));
      const unsigned lead = static_cast<unsigned>(_mm_movemask_epi8(_mm_andnot_si128(e0_or_ed, e_row)));
      const unsigned take = (lead & 0x4000) != 0 ? 14 : (lead & 0x8000) != 0 ? 15 : 16;
      const unsigned mask = (1u << take) - 1;
      const unsigned leads = lead & mask;
      // Where the continuation bytes of the block's leads must be, all inside the block.
      const unsigned follow = (leads << 1) | (leads << 2);
      if (((ascii | cont | leads) & mask) != mask || (cont & mask) != follow) break;
      // ASCII bytes and lead bytes sit at different places: one count covers both.
      units += bits_set16((ascii & mask) | leads);
      i += take;
    }
#endif
    // ASCII eight bytes at a time.
    while (n - i >= 8) {
      uint64_t w;
      std::memcpy(&w, p + i, sizeof w);
      if ((w & 0x8080808080808080ULL) != 0) break;
      units += 8;
      i += 8;
    }
    if (i == n) break;
    const unsigned char b0 = p[i];
    if (b0 < 0x80) {
      ++units;
      ++i;
      continue;
    }
    // A well-formed three-byte sequence whose lead byte allows every continuation byte (the
    // common case of Chinese text) is one unit.
    if (is_plain_three_byte(p + i, n - i)) {
      ++units;
      i += 3;
      continue;
    }
    size_t len;
    char32_t cp = decode_utf8(s, i, len);
    units += cp >= 0x10000 ? 2 : 1;
    i += len;
  }
  return units;
}

size_t scalar_count(std::string_view s) {
  size_t count = 0;
  size_t i = 0, n = s.size();
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  while (i < n) {
    if (p[i] < 0x80) {
      ++i;
    } else {
      size_t len;
      decode_utf8(s, i, len);
      i += len;
    }
    ++count;
  }
  return count;
}

size_t byte_offset_for_utf16(std::string_view s, size_t units) {
  size_t i = 0, n = s.size(), seen = 0;
  while (i < n && seen < units) {
    size_t len;
    char32_t cp = decode_utf8(s, i, len);
    seen += cp >= 0x10000 ? 2 : 1;
    i += len;
  }
  return i;
}

namespace {

bool is_continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

}  // namespace

bool is_valid_utf8(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const unsigned char* const end = p + s.size();
  while (p < end) {
    p = ascii_run_end(p, end);
    if (p == end) break;
    const unsigned char b = *p;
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

std::string utf8_lossy(std::string_view bytes) {
  if (is_valid_utf8(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() + 8);
  size_t i = 0, n = bytes.size();
  while (i < n) {
    size_t len;
    char32_t cp = decode_utf8(bytes, i, len);
    if (cp == 0xFFFD) {
      out.append("\xEF\xBF\xBD");
    } else {
      out.append(bytes.substr(i, len));
    }
    i += len;
  }
  return out;
}

bool is_unicode_white_space(char32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F || cp == 0x3000;
}

std::string_view trim_white_space(std::string_view s) {
  size_t start = 0;
  while (start < s.size()) {
    size_t len;
    char32_t cp = decode_utf8(s, start, len);
    if (!is_unicode_white_space(cp)) break;
    start += len;
  }
  size_t end = s.size();
  while (end > start) {
    // Step back to the start of the last scalar value.
    size_t b = end - 1;
    while (b > start && (static_cast<unsigned char>(s[b]) & 0xC0) == 0x80 && end - b < 4) --b;
    size_t len;
    char32_t cp = decode_utf8(s, b, len);
    if (b + len != end || !is_unicode_white_space(cp)) break;
    end = b;
  }
  return s.substr(start, end - start);
}

}  // namespace scrivlane::base
