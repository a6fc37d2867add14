// Byte scans of the hot text passes: where the plain run of a JSON string stops, the UTF-16 code
// units of a run of UTF-8, the end of an ASCII run, the line feeds of a 64-byte block and the
// three-byte form of most Chinese text. Sixteen bytes at a time where SSE2 is there, byte by byte
// elsewhere; both give the same answers (byte_scan_test.cpp holds them to the byte rules).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace scrivlane::base {

// Bytes that end the plain run of a JSON string: the closing quote, a backslash, control bytes.
inline constexpr std::array<bool, 256> kStringStop = [] {
  std::array<bool, 256> stop{};
  for (int c = 0; c < 0x20; ++c) stop[c] = true;
  stop['"'] = true;
  stop['\\'] = true;
  return stop;
}();

// Bits of the sixteen bytes at `p` that kStringStop holds (bit i for p[i]). Needs: 16 readable
// bytes at `p`.
inline unsigned string_stops(const unsigned char* p) {
#if defined(__SSE2__)
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i below_space = _mm_set1_epi8(0x1F);
  // A byte at most 0x1F (unsigned) is its own maximum with 0x1F.
  const __m128i control = _mm_cmpeq_epi8(_mm_max_epu8(v, below_space), below_space);
  const __m128i hit = _mm_or_si128(
      control, _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'))));
  return static_cast<unsigned>(_mm_movemask_epi8(hit));
#else
  unsigned mask = 0;
  for (unsigned i = 0; i < 16; ++i) mask |= unsigned{kStringStop[p[i]]} << i;
  return mask;
#endif
}

// UTF-16 code units of the UTF-8 bytes [p, end): one per byte that starts a character, one more
// per four-byte character. Exact for well-formed UTF-8 (and for a run cut before a character).
inline uint64_t utf16_units_of_valid_utf8(const unsigned char* p, const unsigned char* end) {
  uint64_t units = 0;
  for (; p < end; ++p) {
    const unsigned char b = *p;
    units += static_cast<uint64_t>((b & 0xC0) != 0x80) + static_cast<uint64_t>(b >= 0xF0);
  }
  return units;
}

#if defined(__SSE2__)
namespace byte_scan_detail {
// Sixteen bytes of 0xFF then sixteen of 0: loaded at 16 - n, the first n bytes kept.
alignas(16) inline constexpr unsigned char kFirstBytes[32] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                                              0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
}  // namespace byte_scan_detail
#endif

// UTF-16 code units of the first `n` (at most 16) bytes at `p`, counted as
// utf16_units_of_valid_utf8 counts. Needs: 16 readable bytes at `p`.
inline uint64_t utf16_units_of_block(const unsigned char* p, unsigned n) {
#if defined(__SSE2__)
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i continuation = _mm_cmplt_epi8(v, _mm_set1_epi8(static_cast<char>(0xC0)));  // 0x80 to 0xBF
  const __m128i four_byte = _mm_cmpeq_epi8(_mm_max_epu8(v, _mm_set1_epi8(static_cast<char>(0xF0))), v);
  // Per byte: 1, less 1 for a continuation byte, plus 1 from 0xF0 up.
  __m128i units = _mm_sub_epi8(_mm_add_epi8(_mm_set1_epi8(1), continuation), four_byte);
  units =
      _mm_and_si128(units, _mm_loadu_si128(reinterpret_cast<const __m128i*>(byte_scan_detail::kFirstBytes + 16 - n)));
  const __m128i sums = _mm_sad_epu8(units, _mm_setzero_si128());
  return static_cast<uint64_t>(_mm_cvtsi128_si32(sums) + _mm_cvtsi128_si32(_mm_unpackhi_epi64(sums, sums)));
#else
  return utf16_units_of_valid_utf8(p, p + n);
#endif
}

// The first byte at or after `p` (before `end`) that ends the plain run of a string, or `end`.
inline const unsigned char* string_run_end(const unsigned char* p, const unsigned char* end) {
  for (; end - p >= 16; p += 16) {
    if (const unsigned mask = string_stops(p); mask != 0) return p + __builtin_ctz(mask);
  }
  while (p < end && !kStringStop[*p]) ++p;
  return p;
}

// The same, adding the UTF-16 code units of the bytes passed over to `units`.
inline const unsigned char* counted_string_run_end(const unsigned char* p, const unsigned char* end, uint64_t& units) {
  for (; end - p >= 16; p += 16) {
    const unsigned mask = string_stops(p);
    const unsigned run = mask != 0 ? static_cast<unsigned>(__builtin_ctz(mask)) : 16;
    units += utf16_units_of_block(p, run);
    if (mask != 0) return p + run;
  }
  const unsigned char* const start = p;
  while (p < end && !kStringStop[*p]) ++p;
  units += utf16_units_of_valid_utf8(start, p);
  return p;
}

// The first byte at or after `p` (before `end`) with its high bit set, or `end`.
inline const unsigned char* ascii_run_end(const unsigned char* p, const unsigned char* end) {
#if defined(__SSE2__)
  for (; end - p >= 16; p += 16) {
    const auto mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))));
    if (mask != 0) return p + __builtin_ctz(mask);
  }
#endif
  while (p < end && *p < 0x80) ++p;
  return p;
}

// Bits of the 64 bytes at `p` that are line feeds (bit i for p[i]). Needs: 64 readable bytes.
inline uint64_t line_feed_mask(const char* p) {
  uint64_t m = 0;
#if defined(__SSE2__)
  const __m128i lf = _mm_set1_epi8('\n');
  for (int k = 0; k < 4; ++k) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
    uint64_t bits = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, lf)));
    m |= bits << (16 * k);
  }
#else
  for (size_t i = 0; i < 64; ++i) m |= uint64_t{p[i] == '\n'} << i;
#endif
  return m;
}

// The same for the `n` (below 64) bytes at `p`.
inline uint64_t line_feed_mask(const char* p, size_t n) {
  uint64_t m = 0;
  for (size_t i = 0; i < n; ++i) m |= uint64_t{p[i] == '\n'} << i;
  return m;
}

// True when the bytes at `p` (`left` of them readable) start a three-byte sequence whose lead byte
// allows every continuation byte (E1..EC, EE, EF: never overlong, never a surrogate), the form of
// U+1000..U+CFFF and U+E000..U+FFFF, where Chinese text lies.
inline bool is_plain_three_byte(const unsigned char* p, size_t left) {
  const unsigned char b0 = p[0];
  return ((b0 >= 0xE1 && b0 <= 0xEC) || b0 >= 0xEE) && b0 <= 0xEF && left >= 3 && (p[1] & 0xC0) == 0x80 &&
         (p[2] & 0xC0) == 0x80;
}

// The scalar value of a sequence that is_plain_three_byte accepts.
inline char32_t plain_three_byte_value(const unsigned char* p) {
  return (char32_t(p[0] & 0x0F) << 12) | (char32_t(p[1] & 0x3F) << 6) | char32_t(p[2] & 0x3F);
}

}  // namespace scrivlane::base
