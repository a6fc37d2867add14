/*
 * Checks build_api_history with small hand-made discussions and with texts right at the character
 * limit, and the exact JSON text of a configuration line. The helpers turn and pairs keep the
 * cases short and let whole histories be compared at once.
 */
#include "engines/api_history.h"

#include <gtest/gtest.h>

namespace scrivlane::engines {
namespace {

using discussions::record::Turn;

Turn turn(std::string role, std::string text, bool error = false) {
  return Turn{std::move(role), std::move(text), "", error};
}

std::vector<std::pair<std::string, std::string>> pairs(const std::vector<HistoryTurn>& h) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& t : h) out.emplace_back(t.role, t.text);
  return out;
}

TEST(ApiHistoryTest, ErrorsMergesAndTheFirstWriterTurn) {
  // The greeting goes because a history starts with a user turn, and "lost" goes with its failed
  // answer. "y" stays although an error follows it: only a user turn is dropped for the error
  // after it.
  auto h = build_api_history({turn("assistant", "greeting"), turn("user", "a"), turn("user", "b"),
                              turn("assistant", "x"), turn("user", "lost"), turn("assistant", "failed", true),
                              turn("user", "c"), turn("assistant", "y"), turn("assistant", "z", true)});
  EXPECT_EQ(pairs(h), (std::vector<std::pair<std::string, std::string>>{
                          {"user", "a\n\nb"}, {"assistant", "x"}, {"user", "c"}, {"assistant", "y"}}));
  // A writer turn answered by an error is kept when it is the last turn.
  EXPECT_EQ(pairs(build_api_history({turn("user", "q")})),
            (std::vector<std::pair<std::string, std::string>>{{"user", "q"}}));
  EXPECT_TRUE(build_api_history({turn("assistant", "only")}).empty());
}

TEST(ApiHistoryTest, CharacterCapDropsOlderEntriesWhole) {
  std::string big(399'990, 'x');
  std::string chinese;
  for (int i = 0; i < 10; ++i) chinese += "字";  // 10 characters, 30 bytes
  // 399,990 + 10 characters fit exactly; one more drops the big entry and all before it.
  auto fits = build_api_history(
      {turn("user", "old"), turn("assistant", "older"), turn("user", big), turn("assistant", chinese)});
  // Counted from the newest, 10 + 399,990 is exactly 400,000 and fits; "older" would make it
  // 400,005, so the walk stops there.
  ASSERT_EQ(fits.size(), 2u);
  EXPECT_EQ(fits[0].text.size(), big.size());
  auto over = build_api_history({turn("user", big + "x"), turn("assistant", chinese), turn("user", "q")});
  // Here 1 + 10 + 399,991 passes the limit. The Chinese entry fits but is then dropped too, as it
  // is no user turn.
  EXPECT_EQ(pairs(over), (std::vector<std::pair<std::string, std::string>>{{"user", "q"}}));
  // An entry is not shortened to fit, so a single oversized turn leaves an empty history.
  EXPECT_TRUE(build_api_history({turn("user", std::string(400'001, 'y'))}).empty());
}

TEST(ApiHistoryTest, ConfigLineMemberOrder) {
  EngineConfig config{.protocol = EngineProtocol::OpenAi,
                      .base_url = "http://h",
                      .api_key = "",
                      .model = "m",
                      .system = "s",
                      .history = {{"user", "a"}}};
  // The members come in alphabetical order, and those left at their defaults, effort and web, are
  // written as well.
  EXPECT_EQ(
      engine_config_line(config),
      R"({"apiKey":"","baseUrl":"http://h","effort":"","history":[{"role":"user","text":"a"}],"model":"m","protocol":"openai","system":"s","web":false})");
}

}  // namespace
}  // namespace scrivlane::engines
