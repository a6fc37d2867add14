#include "materials/image_base64.h"

#include <array>
#include <optional>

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

}  // namespace

namespace {

enum class Decoded { Done, BadCharacter, TrailingBits };

// Decodes the ASCII text `text` whose last `padding` bytes are "=" into `out` (exactly
// 3 * size / 4 - padding bytes). Stops at nothing: a bad character is reported after the pass.
Decoded decode_into(std::string_view text, size_t padding, unsigned char* dst) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const size_t body = text.size() - padding;
  const unsigned char* const end = p + body / 4 * 4;
  uint32_t bad = 0;
  for (; p != end; p += 4, dst += 3) {
    const uint32_t v = kD0[p[0]] | kD1[p[1]] | kD2[p[2]] | kD3[p[3]];
    bad |= v & 0xFF000000;
    dst[0] = static_cast<unsigned char>(v >> 16);
    dst[1] = static_cast<unsigned char>(v >> 8);
    dst[2] = static_cast<unsigned char>(v);
  }
  if (bad != 0) return Decoded::BadCharacter;
  // The last group: two digits for one byte, three for two.
  const size_t tail = body % 4;
  if (tail == 0) return Decoded::Done;
  uint32_t digits[3] = {0, 0, 0};
  for (size_t i = 0; i < tail; ++i) {
    digits[i] = kDigits[p[i]];
    if (digits[i] == kBad) return Decoded::BadCharacter;
  }
  if ((tail == 2 ? digits[1] & 0x0F : digits[2] & 0x03) != 0) return Decoded::TrailingBits;
  dst[0] = static_cast<unsigned char>(digits[0] << 2 | digits[1] >> 4);
  if (tail == 3) dst[1] = static_cast<unsigned char>((digits[1] & 0x0F) << 4 | digits[2] >> 2);
  return Decoded::Done;
}

size_t trailing_padding(std::string_view text) {
  size_t padding = 0;
  while (padding < text.size() && text[text.size() - 1 - padding] == '=') ++padding;
  return padding;
}

// The checks before decoding, on the length in characters: the first failure, if any.
std::optional<base::Error> check_shape(size_t length, size_t padding, uint64_t limit) {
  if (length % 4 != 0) return base::Error("image bytes are not base64: length is not a multiple of four");
  if (padding > 2) return base::Error("image bytes are not base64: malformed padding");
  const uint64_t size = static_cast<uint64_t>(length) / 4 * 3 - padding;
  if (size > limit) return base::Error(fmt::format("image is {} bytes, above the {} byte limit", size, limit));
  return std::nullopt;
}

}  // namespace

base::Result<std::string> decode_image_base64(std::string_view text, uint64_t limit) {
  const size_t padding = trailing_padding(text);
  // Text of ASCII letters only is as long in characters as in bytes, so the byte length serves
  // while the text decodes; any character of several bytes makes the decode fail, and only then
  // are the characters counted, for the checks to answer in their order. The byte length is never
  // shorter than the length in characters, so the size test still comes before the buffer.
  if (!check_shape(text.size(), padding, limit)) {
    const size_t size = text.size() / 4 * 3 - padding;
    std::string out;
    Decoded result = Decoded::Done;
    out.resize_and_overwrite(size, [&](char* buffer, size_t n) {
      result = decode_into(text, padding, reinterpret_cast<unsigned char*>(buffer));
      return n;
    });
    if (result == Decoded::Done) {
      if (out.empty()) return base::fail("an image with no bytes is not an image");
      return out;
    }
    if (result == Decoded::TrailingBits) return base::fail("image bytes are not base64: non-canonical trailing bits");
  }
  const size_t length = count_characters(text);
  if (auto refused = check_shape(length, padding, limit)) return std::unexpected(std::move(*refused));
  // The shape holds in characters: what is left is a character outside the alphabet (several
  // bytes, or a bad ASCII one the decode met).
  return base::fail(std::string(kUnexpected));
}

}  // namespace scrivlane::materials
