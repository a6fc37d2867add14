#include "base/ulid.h"

#include <string>

#include <gtest/gtest.h>

namespace scrivlane::base {
namespace {

// Every byte value at every one of the 26 places: accepted exactly when it is an ASCII digit or an
// ASCII letter other than I, L, O and U, in either case (the ids are read 16 bytes at a time, so a
// fault at one place or for one byte class would pass a handful of examples).
TEST(UlidText, EveryByteAtEveryPlace) {
  const auto expected = [](unsigned char c) {
    if (c >= '0' && c <= '9') return true;
    const unsigned char u = (c >= 'a' && c <= 'z') ? static_cast<unsigned char>(c - 'a' + 'A') : c;
    return u >= 'A' && u <= 'Z' && u != 'I' && u != 'L' && u != 'O' && u != 'U';
  };
  const std::string valid = "01ARZ3NDEKTSV4RRFFQ69G5FAV";
  ASSERT_TRUE(is_ulid_text(valid));
  for (size_t place = 0; place < valid.size(); ++place) {
    for (int b = 0; b < 256; ++b) {
      std::string text = valid;
      text[place] = static_cast<char>(b);
      EXPECT_EQ(is_ulid_text(text), expected(static_cast<unsigned char>(b))) << "byte " << b << " at " << place;
    }
  }
}

}  // namespace
}  // namespace scrivlane::base
