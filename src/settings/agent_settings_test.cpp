/*
 * Pins how settings text becomes AgentSettings and back: the writer's exact bytes, the fault text
 * for refused shapes, defaults for absent members, the legacy layout and normalising. Most tests
 * put bytes in a file in a temporary folder and run load_agent_settings on it, so parsing, reading
 * and validation are checked together. Details are mostly compared as whole strings, so a changed
 * wording, field order or column count fails here.
 */
#include "settings/agent_settings.h"

#include <string>

#include <gtest/gtest.h>

#include "platform/durable_file.h"
#include "platform/testing/temp_dir.h"
#include "settings/agent_settings_file.h"

namespace scrivlane::settings {
namespace {

// What write_agent_settings_pretty must give for a default AgentSettings: two-space indent,
// members in this order, no line feed at the end. The raw string is compared as it stands, so
// reindenting it breaks the test.
constexpr std::string_view kDefaultFile = R"({
  "agent": "claude-code",
  "claudeCode": {
    "chat": {
      "model": "haiku",
      "effort": ""
    },
    "research": {
      "model": "sonnet",
      "effort": ""
    }
  },
  "codex": {
    "chat": {
      "model": "",
      "effort": ""
    },
    "research": {
      "model": "",
      "effort": ""
    }
  },
  "anthropic": {
    "baseUrl": "",
    "chat": {
      "model": "claude-haiku-5-5",
      "effort": ""
    },
    "research": {
      "model": "claude-sonnet-5-5",
      "effort": ""
    }
  },
  "openai": {
    "baseUrl": "",
    "chat": {
      "model": "",
      "effort": ""
    },
    "research": {
      "model": "",
      "effort": ""
    }
  }
})";

class SettingsFileTest : public ::testing::Test {
 protected:
  // Writes under one fixed name, so a second call in a test loads its own bytes in place of the
  // earlier ones.
  std::expected<AgentSettings, ipc::V2CommandError> load(std::string_view bytes) {
    return load_agent_settings(dir.write("agent-settings.json", bytes));
  }
  // gtest builds the fixture anew for each test, so the files of one test do not reach another.
  platform::testing::TempDir dir;
};

TEST_F(SettingsFileTest, DefaultsWrittenByteForByteAndReadBack) {
  EXPECT_EQ(write_agent_settings_pretty(AgentSettings{}), kDefaultFile);
  // Goes through validation as well, which must leave the defaults unchanged.
  auto loaded = load(kDefaultFile);
  ASSERT_TRUE(loaded.has_value());
  EXPECT_EQ(*loaded, AgentSettings{});
  // No file: the defaults, and nothing is created.
  auto missing = load_agent_settings(dir / "none/agent-settings.json");
  ASSERT_TRUE(missing.has_value());
  EXPECT_EQ(*missing, AgentSettings{});
  // Checks the parent folder, since creating the file would first need it.
  EXPECT_FALSE(platform::stat_path(dir / "none").has_value());
}

TEST_F(SettingsFileTest, EscapesAndKeepsNonAscii) {
  AgentSettings s;
  s.codex.chat.model = "q\"b\\t\tn\n\x01é模型";
  const std::string text = write_agent_settings_pretty(s);
  EXPECT_NE(text.find(R"("model": "q\"b\\t\tn\n\u0001é模型")"), std::string::npos) << text;
  // Uses the reader without the validation that load_agent_settings adds, so the round trip tests
  // writer and reader alone.
  EXPECT_EQ(*read_agent_settings(base::Json::parse(text)), s);
}

TEST_F(SettingsFileTest, LoadFaultsAndShapes) {
  // Columns count bytes: on the third line of the x case, two spaces and x give 3; in the case
  // with x after the object, the closing brace is byte 18, the space 19 and x 20. An array fills
  // members in order, so ["codex"] loads while ["openai-compatible"] fails, the default openai
  // models being empty. Where agent comes twice the last one wins: with codex selected the message
  // would begin with "Claude", as PartialRecordsTakeDefaultsPerMember shows.
  struct Case {
    std::string file;
    std::string detail;  // empty: loads
  } cases[] = {
      {"{}", "missing field `agent`"},
      {R"({"agent":"codex","theme":"dark"})",
       "unknown field `theme`, expected one of `agent`, `claudeCode`, `codex`, `anthropic`, `openai`"},
      {R"({"agent":"codex","claudeCode":null})", "invalid type: unit value, expected struct Profile"},
      {R"({"agent":"Codex"})",
       "unknown variant `Codex`, expected one of `claude-code`, `codex`, `anthropic-api`, `openai-compatible`"},
      {"[]", "invalid length 0, expected struct AgentSettings with 5 elements"},
      {R"(["openai-compatible"])", "model names cannot be empty"},
      {R"(["codex"])", ""},
      {R"({"agent":{"codex":null}})", ""},
      {R"({"agent":{}})", "invalid value: map, expected map with a single key"},
      {R"({"agent":{"codex":null,"claude-code":null}})", "invalid value: map, expected map with a single key"},
      {R"({"agent":7})", "invalid type: integer `7`, expected string or map"},
      {R"({"agent":"codex","codex":{"chat":{"model":1}}})", "invalid type: integer `1`, expected a string"},
      {R"({"agent":"codex","codex":{"chat":{"model":null}}})", "invalid type: unit value, expected a string"},
      {R"({"agent":"codex","openai":["",{},{},{}]})", "invalid length 4, expected fewer elements in array"},
      {R"({"agent":"claude-code","claudeCode":{}})", "model names cannot be empty"},
      {R"({"agent":"codex","agent":"claude-code","claudeCode":{"chat":{"model":"x"}}})", "model names cannot be empty"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {"\xEF\xBB\xBF{}", "syntax error at line 1 column 1"},
      {"{\n  \"agent\": \"模型\",\n  x\n}", "syntax error at line 3 column 3"},
      {"{\"agent\": \"codex\"} x", "syntax error at line 1 column 20"},
      {"{\"agent\":", "EOF while parsing a value at line 1 column 9"},
  };
  for (const auto& c : cases) {
    auto loaded = load(c.file);
    if (c.detail.empty()) {
      EXPECT_TRUE(loaded.has_value()) << c.file << ": " << loaded.error().detail.value_or("");
      continue;
    }
    // Ends the test at the first row that loads by mistake, since error() must not be read from an
    // expected that holds a value.
    ASSERT_FALSE(loaded.has_value()) << c.file;
    EXPECT_EQ(loaded.error().code, "read-failed") << c.file;
    EXPECT_EQ(loaded.error().detail, c.detail) << c.file;
  }
}

TEST_F(SettingsFileTest, PartialRecordsTakeDefaultsPerMember) {
  auto only_agent = load(R"({"agent":"codex"})");
  ASSERT_TRUE(only_agent.has_value());
  AgentSettings expected;
  expected.agent = AgentKind::Codex;
  EXPECT_EQ(*only_agent, expected);

  auto no_chat = load(R"({"agent":"codex","claudeCode":{"research":{"model":"a"},"chat":["b"]}})");
  ASSERT_TRUE(no_chat.has_value());
  // Profile lists chat before research, whatever the order in the text; the array ["b"] fills the
  // model and leaves the effort empty.
  EXPECT_EQ(no_chat->claude_code, (Profile{Slot{"b", ""}, Slot{"a", ""}}));

  // A member present does not take the default inside it: this chat slot is empty.
  auto empty_chat = load(R"({"agent":"codex","claudeCode":{"research":{"model":"a"}}})");
  // Refused although codex is selected: the Claude profile is checked even when unselected, with
  // its own wording.
  ASSERT_FALSE(empty_chat.has_value());
  EXPECT_EQ(empty_chat.error().detail, "Claude model names cannot be empty");
}

TEST_F(SettingsFileTest, LegacyLayoutMigratedInMemoryOnly) {
  const std::string legacy =
      R"({"agent":"codex","claudeChatModel":"haiku","claudeResearchModel":"sonnet","codexModel":"gpt-x"})";
  const std::string path = dir.write("agent-settings.json", legacy);
  auto loaded = load_agent_settings(path);
  ASSERT_TRUE(loaded.has_value());
  AgentSettings expected;
  expected.agent = AgentKind::Codex;
  // The single codexModel fills both slots. The Claude models in the text equal the defaults, so
  // nothing else in expected changes.
  expected.codex = Profile{Slot{"gpt-x", ""}, Slot{"gpt-x", ""}};
  EXPECT_EQ(*loaded, expected);
  EXPECT_EQ(*platform::read_file(path), legacy);

  auto no_codex = load(R"({"agent":"codex","claudeChatModel":"haiku","claudeResearchModel":"sonnet"})");
  EXPECT_EQ(no_codex.error().detail, "missing field `codexModel`");
  // The presence of claudeChatModel alone selects the legacy reader, so claudeCode, a field of the
  // current layout, is unknown here.
  auto extra =
      load(R"({"agent":"codex","claudeChatModel":"h","claudeCode":{},"claudeResearchModel":"s","codexModel":"c"})");
  EXPECT_EQ(extra.error().detail,
            "unknown field `claudeCode`, expected one of `agent`, `claudeChatModel`, `claudeResearchModel`, "
            "`codexModel`");
}

TEST_F(SettingsFileTest, LoadNormalisesWithoutRewriting) {
  const std::string text = R"({"agent":"anthropic-api","anthropic":{"baseUrl":" https://api.example/v1/ ",)"
                           R"("chat":{"model":"  m1 ","effort":" High "},"research":{"model":"m2"}}})";
  const std::string path = dir.write("agent-settings.json", text);
  auto loaded = load_agent_settings(path);
  ASSERT_TRUE(loaded.has_value()) << loaded.error().detail.value_or("");
  // Spaces around the URL, model and effort are cut, the URL's final slash is dropped, and "High"
  // becomes "high".
  EXPECT_EQ(loaded->anthropic, (ApiProfile{"https://api.example/v1", Slot{"m1", "high"}, Slot{"m2", ""}}));
  EXPECT_EQ(*platform::read_file(path), text);
}

TEST_F(SettingsFileTest, UnreadableFileIsReadFailed) {
  // A folder in the file's place makes the read fail with an error other than ENOENT, which must
  // not pass for a missing file and give the defaults.
  ASSERT_TRUE(platform::create_folder(dir / "agent-settings.json").has_value());
  auto loaded = load_agent_settings(dir / "agent-settings.json");
  ASSERT_FALSE(loaded.has_value());
  EXPECT_EQ(loaded.error().code, "read-failed");
  // The text is the system's, so only its presence is checked.
  EXPECT_FALSE(loaded.error().detail.value_or("").empty());
}

}  // namespace
}  // namespace scrivlane::settings
