#include "proof/spelling_pass.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "base/utf.h"
#include "proof/testing/proof_fixture.h"

namespace scrivlane::proof {
namespace {

using testing::ScriptedSpellChecker;

std::vector<ProofFinding> spell(std::string_view text, uint32_t from = 0, const IgnoreSet& ignore = {}) {
  RequestGuesses guesses;
  std::vector<ProofFinding> out;
  check_spelling(text, from, ignore, out, guesses);
  give_spelling_guesses(out, guesses);
  return out;
}

TEST(SpellingPassTest, FlaggedWordsPassTheFiltersOfCharactersAndCapitals) {
  struct Case {
    std::string word;
    bool reported;
  };
  const Case cases[] = {
      {"I", false},    {"NASA", false},  {"iPhone", false}, {"McDonald", false}, {"DON'T", false}, {"co-op", false},
      {"x2", false},   {"don’t", false}, {"Teh", true},     {"don't", true},     {"teh", true},    {"naïve", true},
      {"Ünter", true}, {"ÜNTER", false}, {"a.b", false},    {"'", true},
  };
  for (const Case& c : cases) {
    ScriptedSpellChecker checker({{0, base::utf16_len(c.word)}}, std::vector<std::string>{"g"});
    std::vector<ProofFinding> found = spell(c.word, 7);
    ASSERT_EQ(found.size(), c.reported ? 1u : 0u) << c.word;
    if (c.reported) {
      EXPECT_EQ(found[0], (ProofFinding{7,
                                        static_cast<uint32_t>(7 + base::utf16_len(c.word)),
                                        c.word,
                                        ProofKind::Spell,
                                        {"g"},
                                        std::nullopt,
                                        "spell:" + c.word}));
    }
    EXPECT_EQ(checker.calls.guesses_asked.size(), c.reported ? 1u : 0u) << c.word;
  }
}

TEST(SpellingPassTest, TheIgnoreSetHoldsExactSpellings) {
  ScriptedSpellChecker checker({{0, 3}, {4, 3}, {8, 3}}, std::vector<std::string>{});
  std::vector<ProofFinding> found = spell("Teh teh Teh", 0, IgnoreSet{"spell:Teh", "zh:teh"});
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].text, "teh");
  EXPECT_EQ(found[0].from, 4u);
}

TEST(SpellingPassTest, RangesAreCutAtTheEndAndEveryStepAdvances) {
  {
    // A range past the end: the finding, the word and the word asked for guesses are cut.
    ScriptedSpellChecker checker({{4, 10}}, std::vector<std::string>{"a", "b", "c", "d", "e", "f"});
    std::vector<ProofFinding> found = spell("abc def", 100);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].from, 104u);
    EXPECT_EQ(found[0].to, 107u);
    EXPECT_EQ(found[0].text, "def");
    EXPECT_EQ(found[0].suggestions, (std::vector<std::string>{"a", "b", "c", "d", "e"}));
    EXPECT_EQ(checker.calls.guesses_asked, std::vector<std::u16string>{u"def"});
  }
  {
    // The same range answered again and again: the start still moves on by one unit per call.
    ScriptedSpellChecker checker({{0, 3}}, std::nullopt);
    checker.repeat = true;
    std::vector<ProofFinding> found = spell("abc abc");
    EXPECT_EQ(checker.calls.checks, 5u);  // starts 0, 3, 4, 5, 6
    ASSERT_EQ(found.size(), 5u);
    EXPECT_EQ(found[0].suggestions, std::vector<std::string>{});  // no guess list: none, never null
    EXPECT_EQ(checker.calls.guesses_asked.size(), 1u);            // asked once for the word
  }
  {
    // A range starting at the end, or empty, ends the pass.
    ScriptedSpellChecker checker({{7, 1}}, std::nullopt);
    EXPECT_TRUE(spell("abc abc").empty());
    EXPECT_EQ(checker.calls.checks, 1u);
  }
  {
    // An unpaired surrogate in a range cut through an astral character reads as U+FFFD, which
    // is no letter.
    ScriptedSpellChecker checker({{0, 1}}, std::nullopt);
    EXPECT_TRUE(spell("😀").empty());
  }
}

TEST(SpellingPassTest, GuessesAreAskedOnceAllSegmentsAreCheckedInOneBatchSkippingKeptWords) {
  ScriptedSpellChecker checker({{0, 3}, {4, 3}, {8, 3}}, std::vector<std::string>{"g"});
  SpellGuessCache kept(16, 1 << 20);
  kept.keep("ccc", {"kept"}, kept.find("ccc").generation);
  RequestGuesses guesses(&kept);
  std::vector<ProofFinding> found;
  check_spelling("aaa bbb aaa", 0, {}, found, guesses);
  check_spelling("ccc bbb ddd", 20, {}, found, guesses);
  EXPECT_EQ(checker.calls.batches, 0u);  // nothing asked while segments are checked
  ASSERT_EQ(found.size(), 6u);
  found.push_back(ProofFinding{});  // a finding of another pass, appended after
  give_spelling_guesses(found, guesses);
  EXPECT_EQ(checker.calls.batches, 1u);
  // In the order met, each distinct word once, the kept one not at all.
  EXPECT_EQ(checker.calls.guesses_asked, (std::vector<std::u16string>{u"aaa", u"bbb", u"ddd"}));
  std::vector<std::vector<std::string>> suggestions;
  for (size_t i = 0; i < 6; ++i) suggestions.push_back(found[i].suggestions);
  const std::vector<std::string> g = {"g"};
  EXPECT_EQ(suggestions, (std::vector<std::vector<std::string>>{g, g, g, {"kept"}, g, g}));
  EXPECT_EQ(found[6], ProofFinding{});
  EXPECT_EQ(kept.find("ddd").guesses, g);  // asked, so kept

  // A drop between the look-up and the answer (an ignore list changed meanwhile): the answer is
  // given but not kept.
  RequestGuesses again(&kept);
  std::vector<ProofFinding> more;
  check_spelling("eee", 0, {}, more, again);
  kept.drop();
  give_spelling_guesses(more, again);
  ASSERT_EQ(more.size(), 1u);
  EXPECT_EQ(more[0].suggestions, g);
  EXPECT_EQ(kept.size(), 0u);
}

// The real dictionary: which words it takes is its own; these are beyond doubt.
TEST(SpellingPassTest, TheSystemCheckerFlagsMisspellingsWithTheirGuesses) {
  std::vector<ProofFinding> found = spell("I recieve teh letter; the don't co-op teh-based.", 10);
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].text, "recieve");
  EXPECT_EQ(found[0].from, 12u);
  EXPECT_EQ(found[0].to, 19u);
  EXPECT_NE(std::find(found[0].suggestions.begin(), found[0].suggestions.end(), "receive"), found[0].suggestions.end());
  EXPECT_EQ(found[1].text, "teh");
  EXPECT_LE(found[1].suggestions.size(), 5u);
  EXPECT_NE(std::find(found[1].suggestions.begin(), found[1].suggestions.end(), "the"), found[1].suggestions.end());

  std::vector<ProofFinding> mixed = spell("中文teh😀recieve");
  ASSERT_EQ(mixed.size(), 2u);
  EXPECT_EQ(std::pair(mixed[0].from, mixed[0].to), std::pair(2u, 5u));
  EXPECT_EQ(std::pair(mixed[1].from, mixed[1].to), std::pair(7u, 14u));

  const size_t looked_up = platform::system_spell_checker().words_looked_up();
  EXPECT_TRUE(spell("诺曼底登陆，叫做为什么。").empty());
  EXPECT_EQ(platform::system_spell_checker().words_looked_up(), looked_up);
}

}  // namespace
}  // namespace scrivlane::proof
