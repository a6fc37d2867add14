#include "proof/spell_guess_cache.h"

#include <gtest/gtest.h>

#include "base/utf.h"
#include "client/testing/command_world.h"
#include "proof/proof_commands.h"
#include "proof/testing/proof_fixture.h"
#include "store/issued_document_registry.h"

namespace scrivlane::proof {
namespace {

using json = nlohmann::json;
using platform::SpellRange;
using testing::ScriptedSpellChecker;

// The `i`th of the three-letter words "aaa", "aab", …
std::string word(size_t i) {
  return {static_cast<char>('a' + i / 676 % 26), static_cast<char>('a' + i / 26 % 26), static_cast<char>('a' + i % 26)};
}

// Words `first` to `first + count - 1`, each followed by a blank.
std::string words(size_t first, size_t count) {
  std::string out;
  for (size_t i = first; i < first + count; ++i) out += word(i) + " ";
  return out;
}

// The ranges of the first `count` words of such a text.
std::vector<SpellRange> word_ranges(size_t count) {
  std::vector<SpellRange> out;
  for (size_t i = 0; i < count; ++i) out.push_back({4 * i, 3});
  return out;
}

class KeptGuessesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    world_.add(register_proof_commands);
    store::IssuedDocumentRegistry::global().issue(world_.source());
  }

  // The findings of a check of `texts`, one segment each, laid end to end.
  json check(const std::vector<std::string>& texts) {
    json segments = json::array();
    uint64_t from = 0;
    for (const std::string& text : texts) {
      segments.push_back({{"from", from}, {"text", text}});
      from += base::utf16_len(text);
    }
    const json payload = {{"request",
                           {{"segments", segments},
                            {"ignore", json::array()},
                            {"buffer", {{"session", 1}, {"node", "n"}, {"revision", 0}}}}}};
    auto answer = world_.call(kCheckProofCommand, {{"kind", "pure"}}, payload);
    EXPECT_TRUE(answer.ok) << answer.value.dump();
    return answer.value;
  }

  // The suggestions answered for each finding whose text is `text`.
  static std::vector<json> suggestions_of(const json& findings, const std::string& text) {
    std::vector<json> out;
    for (const json& f : findings) {
      if (f["text"] == text) out.push_back(f["suggestions"]);
    }
    return out;
  }

  client::testing::CommandWorld world_;
};

TEST_F(KeptGuessesTest, TheFirst200DistinctWordsInTheOrderMetGetGuessesAndLaterOnesNone) {
  ScriptedSpellChecker checker(word_ranges(202), std::vector<std::string>{"g"});
  // Words 0–149 in the first segment; 150–200 and word 0 again in the second.
  const std::vector<std::string> texts = {words(0, 150), words(150, 51) + word(0)};
  const json findings = check(texts);
  ASSERT_EQ(findings.size(), 202u);
  for (size_t i = 0; i < 200; ++i) EXPECT_EQ(findings[i]["suggestions"], json::array({"g"})) << word(i);
  EXPECT_EQ(findings[200]["text"], word(200));
  EXPECT_EQ(findings[200]["suggestions"], json::array());  // the 201st distinct word
  EXPECT_EQ(findings[201]["text"], word(0));
  EXPECT_EQ(findings[201]["suggestions"], json::array({"g"}));  // met before: its guesses again
  EXPECT_EQ(checker.calls.guesses_asked.size(), 200u);

  // The same check again: the same answer from the kept guesses, without a guess call.
  EXPECT_EQ(check(texts), findings);
  EXPECT_EQ(checker.calls.guesses_asked.size(), 200u);

  // A kept word past the 200th distinct one still gets none: the answer depends on the request
  // alone.
  const json later = check({words(300, 200) + word(1)});
  ASSERT_EQ(later.size(), 201u);
  EXPECT_EQ(later[200]["text"], word(1));
  EXPECT_EQ(later[200]["suggestions"], json::array());
}

TEST_F(KeptGuessesTest, KeptGuessesAreDroppedWhenAnIgnoreListOrTheDictionaryChanges) {
  ScriptedSpellChecker checker({{0, 3}}, std::vector<std::string>{"g"});
  EXPECT_EQ(suggestions_of(check({"abc"}), "abc"), std::vector<json>{json::array({"g"})});
  EXPECT_EQ(check({"abc"}), check({"abc"}));
  EXPECT_EQ(checker.calls.guesses_asked.size(), 1u);  // kept

  const json caller = world_.caller({{"kind", "document-explicit"}, {"document", world_.source()}});
  ASSERT_TRUE(world_.call(kAddProofIgnoreCommand, caller, {{"document", world_.source()}, {"keys", {"spell:x"}}}).ok);
  check({"abc"});
  EXPECT_EQ(checker.calls.guesses_asked.size(), 2u);  // asked again after the ignore list changed
  check({"abc"});
  EXPECT_EQ(checker.calls.guesses_asked.size(), 2u);

  {
    // Another dictionary: its own guesses, not the kept ones.
    ScriptedSpellChecker other({{0, 3}}, std::vector<std::string>{"h"});
    EXPECT_EQ(suggestions_of(check({"abc"}), "abc"), std::vector<json>{json::array({"h"})});
    EXPECT_EQ(other.calls.guesses_asked.size(), 1u);
  }
  // And back: nothing of the other one is kept.
  EXPECT_EQ(suggestions_of(check({"abc"}), "abc"), std::vector<json>{json::array({"g"})});
  EXPECT_EQ(checker.calls.guesses_asked.size(), 3u);
}

TEST(SpellGuessCacheTest, HoldsAtMostItsWordsAndBytesDroppingTheLeastRecentlyUsed) {
  SpellGuessCache cache(3, 1 << 20);
  for (const char* w : {"a", "b", "c"}) cache.keep(w, {std::string(w) + "!"}, cache.find(w).generation);
  EXPECT_TRUE(cache.find("a").guesses.has_value());  // "a" used again: "b" is now the oldest
  cache.keep("d", {}, cache.find("d").generation);
  EXPECT_EQ(cache.size(), 3u);
  EXPECT_FALSE(cache.find("b").guesses.has_value());
  EXPECT_EQ(cache.find("a").guesses, std::vector<std::string>{"a!"});
  EXPECT_EQ(cache.find("d").guesses, std::vector<std::string>{});

  // Bytes: each entry counts its texts and their string objects.
  const size_t one = 2 + 2 * sizeof(std::string);
  SpellGuessCache small(100, 3 * one);
  for (const char* w : {"a", "b", "c", "d"}) small.keep(w, {"x"}, small.find(w).generation);
  EXPECT_EQ(small.size(), 3u);
  EXPECT_EQ(small.bytes(), 3 * one);
  EXPECT_FALSE(small.find("a").guesses.has_value());

  // A long word is never kept; a list asked before a drop is not kept after it.
  const std::string long_word(kMostKeptWordBytes + 1, 'l');
  small.keep(long_word, {}, small.find(long_word).generation);
  EXPECT_FALSE(small.find(long_word).guesses.has_value());
  const uint64_t before = small.find("e").generation;
  small.drop();
  EXPECT_EQ(small.size(), 0u);
  small.keep("e", {"x"}, before);
  EXPECT_FALSE(small.find("e").guesses.has_value());
}

}  // namespace
}  // namespace scrivlane::proof
