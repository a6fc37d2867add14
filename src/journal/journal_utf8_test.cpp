/*
 * Puts the journal's UTF-8 check and base's through the same strings and requires equal answers,
 * first on hand-picked forms, then on 20,000 generated ones. Base's verdict is the expectation, so
 * no list of right answers is kept. The fixed seed makes the generator repeat its strings on every
 * run.
 */
#include "journal/journal_utf8.h"

#include <random>
#include <string>

#include <gtest/gtest.h>

#include "base/utf.h"

namespace scrivlane::journal {
namespace {

TEST(JournalUtf8Test, AnswersAsBaseDoesOnEdgeFormsAndRandomBytes) {
  // Some forms stand in pairs astride a limit: ED 9F BF is U+D7FF, well-formed, while ED A0 80
  // would be the surrogate U+D800.
  const char* edges[] = {"",
                         "plain ascii",
                         "\xC2\x80",
                         "\xC1\xBF",
                         "\xE0\xA0\x80",
                         "\xE0\x9F\xBF",
                         "\xED\x9F\xBF",
                         "\xED\xA0\x80",
                         "\xEF\xBF\xBD",
                         "\xF0\x90\x80\x80",
                         "\xF0\x8F\xBF\xBF",
                         "\xF4\x8F\xBF\xBF",
                         "\xF4\x90\x80\x80",
                         "\xF5\x80\x80\x80",
                         "\x80",
                         "\xE5\xAD",
                         "\xF0\x9F\x98",
                         "abc\xFF",
                         "\xC0\x80"};
  for (const char* e : edges) {
    // Each form alone, and placed on either side of a sixteen-byte boundary.
    for (const std::string& s : {std::string(e), std::string(15, 'a') + e, std::string(17, 'a') + e + "tail"}) {
      EXPECT_EQ(is_valid_journal_utf8(s), base::is_valid_utf8(s)) << s;
    }
  }
  // Random mixes of ASCII, well-formed characters and stray bytes, most of them valid.
  std::mt19937 rng(20261227);
  const std::string pieces[] = {"a", "{\"ev\":", "é", "字", "😀", "\xEF\xBF\xBD", "\x7F", "\t"};
  int valid = 0;
  for (int round = 0; round < 20000; ++round) {
    std::string s;
    for (int n = static_cast<int>(rng() % 40); n > 0; --n) s += pieces[rng() % std::size(pieces)];
    // The new byte is 80 to FF; in place of a continuation byte it can still leave a valid string.
    if (rng() % 3 == 0 && !s.empty()) s[rng() % s.size()] = static_cast<char>(0x80 + rng() % 128);
    if (rng() % 5 == 0 && !s.empty()) s.resize(rng() % s.size());
    const bool expected = base::is_valid_utf8(s);
    valid += expected;
    ASSERT_EQ(is_valid_journal_utf8(s), expected) << s;
  }
  // At least 5,001 valid and 1,001 invalid mixes are required, so both verdicts are exercised.
  EXPECT_GT(valid, 5000);
  EXPECT_LT(valid, 19000);
}

}  // namespace
}  // namespace scrivlane::journal
