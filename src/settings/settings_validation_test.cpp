/*
 * Runs the validators over tables of inputs, each row paired with the normalised text or the
 * refusal it must give. The first two tests call the in-place functions directly; the third goes
 * through validate_agent_settings to fix the order of the checks and which refusals carry a label.
 * Its rows change a few fields of a default AgentSettings, so they rely on the defaults being
 * acceptable.
 */
#include "settings/settings_validation.h"

#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace scrivlane::settings {
namespace {

// The unit may be several bytes long: repeat("模", 160) is 480 bytes but 160 characters, which
// shows that model names are not limited by bytes.
std::string repeat(std::string_view unit, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += unit;
  return out;
}

TEST(SettingsValidationTest, ModelNamesAndEfforts) {
  // The bytes C2 85 are U+0085, a control character beyond ASCII. That literal is split in two
  // because the "b" would otherwise be read as a further digit of the hex escape.
  struct Case {
    Validated<void> (*normalize)(std::string&);
    std::string in;
    std::optional<std::string> out;  // none: refused
    // Compared only in rows whose out is none.
    const char* refusal;
  } cases[] = {
      {normalize_model_name, repeat("模", 160), repeat("模", 160), ""},
      {normalize_model_name, repeat("模", 161), std::nullopt, "invalid model name"},
      {normalize_model_name, " \u3000gpt 5\u3000 ", "gpt 5", ""},
      {normalize_model_name, "a\tb", std::nullopt, "invalid model name"},
      {normalize_model_name,
       "a\xC2\x85"
       "b",
       std::nullopt, "invalid model name"},
      {normalize_model_name, "", "", ""},
      {normalize_effort, " High ", "high", ""},
      {normalize_effort, "xhigh", "xhigh", ""},
      {normalize_effort, "max", "max", ""},
      {normalize_effort, "x-1", "x-1", ""},
      {normalize_effort, "_", std::nullopt, "invalid effort"},
      {normalize_effort, "é", std::nullopt, "invalid effort"},
      {normalize_effort, repeat("a", 16), repeat("a", 16), ""},
      {normalize_effort, repeat("a", 17), std::nullopt, "invalid effort"},
      {normalize_effort, "", "", ""},
  };
  for (const auto& c : cases) {
    // The normaliser edits its argument, so it gets a copy and c.in remains for the failure
    // message.
    std::string value = c.in;
    auto ok = c.normalize(value);
    // Tests whether a value is present, not whether it is empty: rows that expect "" count as
    // accepted.
    if (!c.out) {
      // An ASSERT leaves the test here, so error() is not called on a result that holds none.
      ASSERT_FALSE(ok.has_value()) << c.in;
      EXPECT_EQ(ok.error().code, "invalid-payload");
      EXPECT_EQ(ok.error().detail, c.refusal);
    } else {
      ASSERT_TRUE(ok.has_value()) << c.in;
      EXPECT_EQ(value, *c.out);
    }
  }
}

TEST(SettingsValidationTest, BaseUrls) {
  struct Accepted {
    std::string in;
    std::string out;
  } accepted[] = {
      {"", ""},
      {"https://host/api/", "https://host/api"},
      {"  https://host:8443  ", "https://host:8443"},
      {"http://localhost:11434/api", "http://localhost:11434/api"},
      {"http://LOCALHOST", "http://LOCALHOST"},
      {"http://127.0.0.1:1234", "http://127.0.0.1:1234"},
      {"http://[::1]:8080/api", "http://[::1]:8080/api"},
      {"https://host:99999", "https://host:99999"},
      {"https://host?q#f", "https://host?q#f"},
      {" / ", ""},
  };
  for (const auto& c : accepted) {
    std::string url = c.in;
    ASSERT_TRUE(validate_base_url(url).has_value()) << c.in;
    EXPECT_EQ(url, c.out);
  }
  const std::string refused[] = {
      "ftp://host",
      "HTTPS://host",
      "http://127.0.0.2:8000",
      "http://host",
      "https://user@host",
      "https://host:",
      "https://host:8a",
      "https://[::1",
      "https://",
      "https://ho st",
      "https://ho\u00A0st",
      "https://host/\x7F",
      "https://:80",
      "https://" + repeat("a", 293),
  };
  // Proves that the last row is one character over the limit of 300: 8 for the scheme and 293
  // letters.
  EXPECT_EQ(("https://" + repeat("a", 293)).size(), 301u);
  for (const auto& in : refused) {
    std::string url = in;
    auto ok = validate_base_url(url);
    ASSERT_FALSE(ok.has_value()) << in;
    EXPECT_EQ(ok.error().detail, "base URL must be https://, or http:// to this machine");
  }
  // 8 and 292 make exactly 300, the longest URL accepted.
  std::string at_limit = "https://" + repeat("a", 292);
  EXPECT_TRUE(validate_base_url(at_limit).has_value());
}

TEST(SettingsValidationTest, RecordRulesAndRefusalOrder) {
  // Validation runs while the table is being built; the loop below only compares the stored
  // results.
  auto with = [](auto change) {
    AgentSettings s;
    change(s);
    return validate_agent_settings(s);
  };
  struct Case {
    const char* name;
    std::expected<AgentSettings, ipc::V2CommandError> result;
    const char* detail;  // null: accepted
  } cases[] = {
      {"codex with empty models", with([](AgentSettings& s) { s.agent = AgentKind::Codex; }), nullptr},
      {"codex, empty Claude research", with([](AgentSettings& s) {
         // Codex asks for no model names of its own, so this refusal can come only from the
         // separate Claude check, and the blank must be trimmed first for it to be found empty.
         s.agent = AgentKind::Codex;
         s.claude_code.research.model = " ";
       }),
       "Claude model names cannot be empty"},
      {"claude-code, empty chat", with([](AgentSettings& s) { s.claude_code.chat.model = ""; }),
       "model names cannot be empty"},
      {"anthropic, empty research", with([](AgentSettings& s) {
         s.agent = AgentKind::AnthropicApi;
         s.anthropic.research.model = "";
       }),
       "model names cannot be empty"},
      {"profiles before URLs", with([](AgentSettings& s) {
         // Both fields are bad; the effort is reported because the Claude Code profile is checked
         // before the Anthropic one.
         s.claude_code.research.effort = "_";
         s.anthropic.base_url = "http://host";
       }),
       "invalid effort"},
      {"Anthropic URL labelled", with([](AgentSettings& s) { s.anthropic.base_url = "http://host"; }),
       "Anthropic API: base URL must be https://, or http:// to this machine"},
      {"OpenAI URL labelled", with([](AgentSettings& s) { s.openai.base_url = "ftp://x"; }),
       "OpenAI-compatible API: base URL must be https://, or http:// to this machine"},
      {"API slots unlabelled", with([](AgentSettings& s) { s.openai.chat.model = "a\tb"; }), "invalid model name"},
  };
  for (const auto& c : cases) {
    if (c.detail == nullptr) {
      EXPECT_TRUE(c.result.has_value()) << c.name;
    } else {
      ASSERT_FALSE(c.result.has_value()) << c.name;
      EXPECT_EQ(c.result.error().code, "invalid-payload") << c.name;
      EXPECT_EQ(c.result.error().detail, c.detail) << c.name;
    }
  }
  // Follows the values through to the returned record: the slot is trimmed and lowered, and both
  // final slashes go, not just one.
  AgentSettings messy;
  messy.claude_code.chat = Slot{"  haiku ", " LOW "};
  messy.openai.base_url = "https://o.example/v1//";
  auto normalised = validate_agent_settings(messy);
  ASSERT_TRUE(normalised.has_value());
  EXPECT_EQ(normalised->claude_code.chat, (Slot{"haiku", "low"}));
  EXPECT_EQ(normalised->openai.base_url, "https://o.example/v1");
}

}  // namespace
}  // namespace scrivlane::settings
