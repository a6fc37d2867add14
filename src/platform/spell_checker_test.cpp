#include "platform/spell_checker.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "platform/testing/temp_dir.h"

namespace scrivlane::platform {
namespace {

std::unique_ptr<SpellChecker> english() {
  return make_hunspell_checker(std::string(kEnglishAffixPath), std::string(kEnglishDictionaryPath));
}

// Every misspelled range of `text`, walking as the proofreading pass does.
std::vector<SpellRange> misspelled(SpellChecker& checker, std::u16string_view text) {
  std::unique_ptr<SpellText> opened = checker.open_text(text);
  std::vector<SpellRange> out;
  for (size_t start = 0; start < text.size();) {
    SpellRange r = opened->next_misspelled(start);
    if (r.length == 0 || r.location >= text.size()) break;
    out.push_back(r);
    start = std::max(r.location + r.length, start + 1);
  }
  return out;
}

TEST(SpellCheckerTest, FindsMisspelledWordsInUtf16UnitsOfTheWholeText) {
  auto checker = english();
  EXPECT_EQ(misspelled(*checker, u"I recieve teh letter."), (std::vector<SpellRange>{{2, 7}, {10, 3}}));
  EXPECT_EQ(misspelled(*checker, u"the don't co-op Paris"), std::vector<SpellRange>{});
  // Joined by one "-", the letters form one range; by two, they do not.
  EXPECT_EQ(misspelled(*checker, u"teh-based"), (std::vector<SpellRange>{{0, 9}}));
  EXPECT_EQ(misspelled(*checker, u"teh--based"), (std::vector<SpellRange>{{0, 3}}));
  // Offsets after Chinese text and an astral character; Chinese cuts words without a blank.
  EXPECT_EQ(misspelled(*checker, u"中文teh😀recieve写"), (std::vector<SpellRange>{{2, 3}, {7, 7}}));
  EXPECT_EQ(misspelled(*checker, u"x 12 3rd"), std::vector<SpellRange>{});
}

TEST(SpellCheckerTest, TextWithoutALatinLetterAsksTheDictionaryNothing) {
  auto checker = english();
  EXPECT_EQ(misspelled(*checker, u"中文，测试。ひらがな 123 Привет"), std::vector<SpellRange>{});
  EXPECT_EQ(checker->words_looked_up(), 0u);
  EXPECT_EQ(misspelled(*checker, u"中文dog测试"), std::vector<SpellRange>{});
  EXPECT_EQ(checker->words_looked_up(), 1u);
}

TEST(SpellCheckerTest, GuessesComeInTheDictionarysOrder) {
  auto checker = english();
  const std::u16string text = u"so teh end";
  std::unique_ptr<SpellText> opened = checker->open_text(text);
  auto guesses = opened->guesses({3, 3});
  ASSERT_TRUE(guesses.has_value());
  EXPECT_NE(std::find(guesses->begin(), guesses->end(), "the"), guesses->end());
  EXPECT_FALSE(opened->guesses({10, 1}).has_value());
}

// A checker that has only the one-by-one operations of its inner checker, so that a batch takes
// the form every checker has.
class OneByOne final : public SpellChecker {
 public:
  explicit OneByOne(SpellChecker& inner) : inner_(inner) {}
  std::unique_ptr<SpellText> open_text(std::u16string_view text) override { return inner_.open_text(text); }

 private:
  SpellChecker& inner_;
};

// A dictionary of a few words. Hunspell cuts a guess short once the process has spent a quarter
// of a second of processor time on it, and a batch's threads spend that time together: over the
// whole English dictionary, under a sanitizer, a batch's guesses could come out shorter than the
// same words asked one by one. Over a few words every guess ends long before any limit.
class FewWords {
 public:
  FewWords() {
    dir_.write("few.aff", "SET UTF-8\nTRY esianrtolcdugmphbyfvkwzESIANRTOLCDUGMPHBYFVKWZ\n");
    dir_.write("few.dic",
               "12\nthe\nten\ntea\nreceive\nrelieve\nnaive\nbecause\nseparate\nfriend\nwhich\naddress\nenter\n");
  }
  std::unique_ptr<SpellChecker> checker() const {
    return make_hunspell_checker(dir_.path() + "/few.aff", dir_.path() + "/few.dic");
  }

 private:
  testing::TempDir dir_;
};

TEST(SpellCheckerTest, ABatchOfGuessesAnswersWhatTheWordsAskedOneByOneDo) {
  FewWords few;
  auto checker = few.checker();
  // Words with guesses, with none ("xqzvbkwjq", an emoji), repeated, empty, and an unpaired
  // surrogate; more of them than a batch has threads, so every thread takes several.
  const std::vector<std::u16string> table = {
      u"teh",    u"recieve", u"xqzvbkwjq", u"naïve", u"teh",    u"",           u"Ünter", u"😀",
      u"\xD800", u"becuase", u"seperate",  u"teh",   u"freind", u"qqqqqqqqqq", u"wich",  u"adress",
  };
  std::vector<std::optional<std::vector<std::string>>> one_by_one;
  for (const std::u16string& word : table) one_by_one.push_back(checker->open_text(word)->guesses({0, word.size()}));
  ASSERT_TRUE(one_by_one[0].has_value());
  EXPECT_NE(std::find(one_by_one[0]->begin(), one_by_one[0]->end(), "the"), one_by_one[0]->end());
  EXPECT_EQ(one_by_one[2], std::vector<std::string>{});  // a word Hunspell has no guess for
  EXPECT_EQ(one_by_one[5], std::nullopt);                // no range to ask about

  const std::vector<std::u16string_view> words(table.begin(), table.end());
  EXPECT_EQ(checker->guesses_of_words(words), one_by_one);
  EXPECT_EQ(checker->guesses_of_words(words), one_by_one);  // again, on the objects already made
  OneByOne plain(*checker);
  EXPECT_EQ(plain.guesses_of_words(words), one_by_one);
  // A batch of one word, and an empty one.
  EXPECT_EQ(checker->guesses_of_words(std::span(words).subspan(1, 1)),
            std::vector<std::optional<std::vector<std::string>>>{one_by_one[1]});
  EXPECT_TRUE(checker->guesses_of_words({}).empty());
}

TEST(SpellCheckerTest, WithoutTheDictionaryNothingIsFoundAndOneLineIsWritten) {
  auto checker = make_hunspell_checker("/nonexistent/en_US.aff", "/nonexistent/en_US.dic");
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(misspelled(*checker, u"teh recieve"), std::vector<SpellRange>{});
  EXPECT_EQ(misspelled(*checker, u"teh again"), std::vector<SpellRange>{});
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  EXPECT_NE(err.find("/nonexistent/en_US.aff"), std::string::npos) << err;
  EXPECT_FALSE(checker->open_text(u"teh")->guesses({0, 3}).has_value());
  const std::u16string_view words[] = {u"teh", u"recieve"};
  EXPECT_EQ(checker->guesses_of_words(words), (std::vector<std::optional<std::vector<std::string>>>(2)));
}

}  // namespace
}  // namespace scrivlane::platform
