#include "materials/image_base64.h"

#include <array>

#include <fmt/format.h>

namespace scrivlane::materials {

namespace {

constexpr uint32_t kBad = 0xFFFFFFFF;

// The value of each byte as a Base64 digit, kBad for every byte outside the alphabet.
constexpr std::array<uint32_t, 256> kDigits = [] {
  std::array<uint32_t, 256> t{};
  t.fill(kBad);
  constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (size_t i = 0; i < alphabet.size(); ++i) t[static_cast<unsigned char>(alphabet[i])] = static_cast<uint32_t>(i);
  return t;
}();

// The same values moved to their place in a group of four digits, so that one group is four
// table reads and three ORs; a bad byte keeps every bit set, which the OR of the group shows.
template <int Shift>
constexpr std::array<uint32_t, 256> shifted() {
  std::array<uint32_t, 256> t{};
  for (size_t i = 0; i < 256; ++i) t[i] = kDigits[i] == kBad ? kBad : kDigits[i] << Shift;
  return t;
}
constexpr auto kD0 = shifted<18>();
constexpr auto kD1 = shifted<12>();
constexpr auto kD2 = shifted<6>();
constexpr auto kD3 = shifted<0>();

constexpr std::string_view kUnexpected = "image bytes are not base64: unexpected character";

size_t count_characters(std::string_view text) {
  size_t continuation = 0;
  for (unsigned char c : text) continuation += (c & 0xC0) == 0x80;
  return text.size() - continuation;
}

inline uint32_t digit_at(const unsigned char* p) { return kDigits[*p]; }

}  // namespace

base::Result<std::string> decode_image_base64(std::string_view text, uint64_t limit) {
  const size_t length = count_characters(text);
  if (length % 4 != 0) return base::fail("image bytes are not base64: length is not a multiple of four");
  size_t padding = 0;
  while (padding < text.size() && text[text.size() - 1 - padding] == '=') ++padding;
  if (padding > 2) return base::fail("image bytes are not base64: malformed padding");
  const uint64_t size = static_cast<uint64_t>(length) / 4 * 3 - padding;
  if (size > limit) return base::fail(fmt::format("image is {} bytes, above the {} byte limit", size, limit));
  // A character of several bytes is outside the alphabet; the counts above already stand.
  if (length != text.size()) return base::fail(std::string(kUnexpected));

  std::string out(static_cast<size_t>(size), '\0');
  const auto* in = reinterpret_cast<const unsigned char*>(text.data());
  auto* dst = reinterpret_cast<unsigned char*>(out.data());
  const size_t body = text.size() - padding;
  const size_t whole = body / 4;  // groups of four digits; then 0, 2 or 3 digits
  const unsigned char* p = in;
  const unsigned char* const end = in + whole * 4;
  uint32_t bad = 0;
  for (; p != end; p += 4, dst += 3) {
    const uint32_t v = kD0[p[0]] | kD1[p[1]] | kD2[p[2]] | kD3[p[3]];
    bad |= v & 0xFF000000;
    dst[0] = static_cast<unsigned char>(v >> 16);
    dst[1] = static_cast<unsigned char>(v >> 8);
    dst[2] = static_cast<unsigned char>(v);
  }
  if (bad != 0) return base::fail(std::string(kUnexpected));

  // The last group: two digits for one byte, three for two.
  const size_t tail = body - whole * 4;
  if (tail != 0) {
    uint32_t digits[3] = {0, 0, 0};
    for (size_t i = 0; i < tail; ++i) {
      digits[i] = digit_at(p + i);
      if (digits[i] == kBad) return base::fail(std::string(kUnexpected));
    }
    if (tail == 2) {
      if ((digits[1] & 0x0F) != 0) return base::fail("image bytes are not base64: non-canonical trailing bits");
      dst[0] = static_cast<unsigned char>(digits[0] << 2 | digits[1] >> 4);
    } else {
      if ((digits[2] & 0x03) != 0) return base::fail("image bytes are not base64: non-canonical trailing bits");
      dst[0] = static_cast<unsigned char>(digits[0] << 2 | digits[1] >> 4);
      dst[1] = static_cast<unsigned char>((digits[1] & 0x0F) << 4 | digits[2] >> 2);
    }
  }
  if (out.empty()) return base::fail("an image with no bytes is not an image");
  return out;
}

}  // namespace scrivlane::materials
