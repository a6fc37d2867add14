#include "materials/image_base64.h"

#include <atomic>
#include <cstdlib>
#include <new>

#include <gtest/gtest.h>

// Counts the largest single allocation of the test's thread while a count is on, to show that an
// oversized paste is refused before a buffer of its size is made.
namespace {
thread_local bool g_counting = false;
thread_local size_t g_largest = 0;
}  // namespace

namespace {
void* counted_allocation(size_t size) noexcept {
  if (g_counting && size > g_largest) g_largest = size;
  return std::malloc(size == 0 ? 1 : size);
}
void* counted_or_throw(size_t size) {
  if (void* p = counted_allocation(size)) return p;
  throw std::bad_alloc();
}
}  // namespace

// Every plain (not over-aligned) form, so that each allocation meets its own release.
void* operator new(size_t size) { return counted_or_throw(size); }
void* operator new[](size_t size) { return counted_or_throw(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept { return counted_allocation(size); }
void* operator new[](size_t size, const std::nothrow_t&) noexcept { return counted_allocation(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace scrivlane::materials {
namespace {

const std::string kUnexpected = "image bytes are not base64: unexpected character";
const std::string kTrailing = "image bytes are not base64: non-canonical trailing bits";
const std::string kLength = "image bytes are not base64: length is not a multiple of four";
const std::string kPadding = "image bytes are not base64: malformed padding";
const std::string kEmpty = "an image with no bytes is not an image";

TEST(ImageBase64, DecodesStrictlyWithTheTextOfTheFirstFault) {
  const struct {
    std::string text;
    std::string bytes;  // decoded, when `error` is empty
    std::string error;
  } cases[] = {
      {"QQ==", "A", ""},
      {"QUI=", "AB", ""},
      {"QUJD", "ABC", ""},
      {"AP8A/+7d", std::string("\x00\xff\x00\xff\xee\xdd", 6), ""},
      {"+/+/", "\xfb\xff\xbf", ""},
      {"", "", kEmpty},
      {"QQ", "", kLength},
      {"QQ=", "", kLength},
      {"Q===", "", kPadding},
      {"====", "", kPadding},
      {"QR==", "", kTrailing},
      {"QUJ=", "", kTrailing},
      {"QQ=A", "", kUnexpected},
      {"Q Q=", "", kUnexpected},
      {"QQ-_", "", kUnexpected},
      {"QUJD-UJD", "", kUnexpected},
      {"QUJD_UJD", "", kUnexpected},
      {"QUJDQQ\n=", "", kUnexpected},
      // One Chinese character is one character of the length, and outside the alphabet.
      {"QQ\xe4\xb8\xad=", "", kUnexpected},
      {"QQ\xe4\xb8\xad", "", kLength},
      {"Q\xe4\xb8\xad", "", kLength},  // four bytes, two characters
      {"\xe4\xb8\xad\xe4\xb8\xad\xe4\xb8\xad\xe4\xb8\xad", "", kUnexpected},
      // An inner fault answers before the trailing bits of the last group.
      {"Q-JDQR==", "", kUnexpected},
  };
  for (const auto& c : cases) {
    auto decoded = decode_image_base64(c.text);
    if (c.error.empty()) {
      ASSERT_TRUE(decoded) << c.text << ": " << decoded.error().text();
      EXPECT_EQ(*decoded, c.bytes) << c.text;
    } else {
      ASSERT_FALSE(decoded) << c.text;
      EXPECT_EQ(decoded.error().text(), c.error) << c.text;
    }
  }
}

TEST(ImageBase64, TheSizeIsTestedBeforeAnythingOfItsSizeIsAllocated) {
  const std::string over(27962028, 'A');  // 20,971,521 bytes
  g_largest = 0;
  g_counting = true;
  auto refused = decode_image_base64(over);
  g_counting = false;
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "image is 20971521 bytes, above the 20971520 byte limit");
  EXPECT_LT(g_largest, size_t{4096});
  // The count does see the decoder's buffer when one is made.
  const std::string small(4000, 'A');
  g_largest = 0;
  g_counting = true;
  auto decoded_small = decode_image_base64(small);
  g_counting = false;
  ASSERT_TRUE(decoded_small);
  EXPECT_GE(g_largest, size_t{3000});

  std::string limit = over;
  limit.back() = '=';
  auto decoded = decode_image_base64(limit);
  ASSERT_TRUE(decoded) << decoded.error().text();
  EXPECT_EQ(decoded->size(), kMaxImageBytes);
  EXPECT_EQ(decoded->find_first_not_of('\0'), std::string::npos);
  // The size is that of the characters, not of their bytes; the limit is tested before a bad
  // character is looked for.
  EXPECT_EQ(decode_image_base64("\xe4\xb8\xad\xe4\xb8\xad\xe4\xb8\xad\xe4\xb8\xad", 5).error().text(), kUnexpected);
  EXPECT_EQ(decode_image_base64("QUJD-UJD", 5).error().text(), "image is 6 bytes, above the 5 byte limit");
}

}  // namespace
}  // namespace scrivlane::materials
