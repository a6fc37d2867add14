/*
 * Checks clipping by characters with texts whose characters take one, three and four bytes, and
 * the removal of a sequence left incomplete at the end.
 */
#include "base/take_chars.h"

#include <gtest/gtest.h>

namespace scrivlane::base {
namespace {

TEST(TakeCharsTest, CountsCharactersNotBytes) {
  std::string chinese;
  for (int i = 0; i < 500; ++i) chinese += "汉";
  EXPECT_EQ(take_chars(chinese, 400).size(), 400u * 3);
  EXPECT_EQ(take_chars("a😀b😀", 2), "a😀");
  EXPECT_EQ(take_chars("a😀b😀", 4), "a😀b😀");
  EXPECT_EQ(take_chars("short", 400), "short");
  EXPECT_EQ(take_chars("", 3), "");
  EXPECT_EQ(take_chars("abc", 0), "");
}

TEST(TakeCharsTest, DropsOnlyASequenceCutAtTheEnd) {
  std::string emoji = "😀";  // four bytes
  for (size_t keep = 1; keep < 4; ++keep) EXPECT_EQ(drop_cut_sequence("ab" + emoji.substr(0, keep)), "ab") << keep;
  EXPECT_EQ(drop_cut_sequence("ab" + emoji), "ab" + emoji);
  // Four bytes hold one whole three-byte character and the lead byte of the next, so just the last
  // byte goes.
  EXPECT_EQ(drop_cut_sequence(std::string("汉字").substr(0, 4)), "汉");
  EXPECT_EQ(drop_cut_sequence("plain"), "plain");
  EXPECT_EQ(drop_cut_sequence(""), "");
}

}  // namespace
}  // namespace scrivlane::base
