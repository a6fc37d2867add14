#include "discussions/record/discussion_file.h"

#include <gtest/gtest.h>

namespace scrivlane::discussions::record {
namespace {

TEST(DiscussionFile, WritesItsMembersInOrderWithTheirOmissions) {
  DiscussionFile fresh{.id = "d1", .anchor = "A", .anchor_title = "T", .mode = "chat", .state = "open"};
  fresh.model = "m";
  fresh.created_at = fresh.updated_at = "2026-03-07T09:05:00Z";
  EXPECT_EQ(fresh.serialize(),
            "{\n  \"id\": \"d1\",\n  \"anchor\": \"A\",\n  \"anchor_title\": \"T\",\n  \"mode\": \"chat\",\n"
            "  \"state\": \"open\",\n  \"engine\": \"tovrena-v1\",\n  \"session_id\": null,\n  \"model\": \"m\",\n"
            "  \"created_at\": \"2026-03-07T09:05:00Z\",\n  \"updated_at\": \"2026-03-07T09:05:00Z\",\n"
            "  \"closed_at\": null,\n  \"turns\": [],\n  \"summary\": null,\n  \"sources\": []\n}");

  DiscussionFile full = fresh;
  full.effort = "";
  full.custom = CustomSnapshot{.persona = "p", .web = true, .slot = "chat"};
  full.turns = {{.role = "user", .text = "行\n\"q\"\x01", .ts = "t"},
                {.role = "assistant", .text = "x", .ts = "t", .error = true}};
  full.sources = {{.title = std::nullopt, .url = "u"}, {.title = "T", .url = "v"}};
  const std::string text = full.serialize();
  EXPECT_NE(text.find("  \"effort\": \"\",\n  \"custom\": {\n    \"persona\": \"p\",\n    \"web\": true,\n"
                      "    \"slot\": \"chat\"\n  },\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("      \"text\": \"行\\n\\\"q\\\"\\u0001\",\n      \"ts\": \"t\"\n    },"), std::string::npos)
      << text;
  EXPECT_NE(text.find("\"ts\": \"t\",\n      \"error\": true\n"), std::string::npos) << text;
  EXPECT_NE(text.find("    {\n      \"url\": \"u\"\n    },\n    {\n      \"title\": \"T\",\n"), std::string::npos)
      << text;
  auto back = DiscussionFile::from_json_slice(text);
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(*back, full);
}

TEST(DiscussionFile, ReadsObjectsAndArraysByItsRules) {
  auto five = DiscussionFile::from_json_slice(R"(["d", "A", "T", "chat", "open"])");
  ASSERT_TRUE(five) << five.error().text();
  EXPECT_EQ(five->engine, "tovrena-v1");
  EXPECT_TRUE(five->turns.empty());

  auto lenient = DiscussionFile::from_json_slice(
      R"({"state": "open", "mode": "chat", "anchor": "A", "id": "d", "custom": null, "other": [1, {"a": 2}],
          "turns": [["user", "hi", "t"], {"role": "assistant", "text": "x", "ts": "t", "error": false}],
          "sources": [{"url": "u", "title": null}, [null, "v"]], "custom": null})");
  ASSERT_FALSE(lenient);  // "custom" twice
  EXPECT_TRUE(lenient.error().text().starts_with("duplicate field `custom` at line 3")) << lenient.error().text();

  auto read = DiscussionFile::from_json_slice(
      R"({"state": "open", "mode": "chat", "anchor": "A", "id": "d", "custom": null, "other": [1, {"a": 2}],
          "turns": [["user", "hi", "t"], {"role": "assistant", "text": "x", "ts": "t", "error": false}],
          "sources": [{"url": "u", "title": null}, [null, "v"]]}   )");
  ASSERT_TRUE(read) << read.error().text();
  EXPECT_EQ(read->anchor_title, "");
  EXPECT_FALSE(read->custom.has_value());
  ASSERT_EQ(read->turns.size(), 2u);
  EXPECT_FALSE(read->turns[1].error);
  EXPECT_EQ(read->sources[1].url, "v");
  EXPECT_FALSE(read->sources[0].title.has_value());

  struct Case {
    const char* text;
    const char* starts;
  } cases[] = {
      {R"(["d", "A", "T", "chat"])", "invalid length 4, expected struct DiscussionFile with 16 elements"},
      {R"({"id": "d", "anchor": "A", "anchor_title": null, "mode": "chat", "state": "open"})", "invalid type: null"},
      {R"({"id": "d", "anchor": "A", "mode": "chat", "mode": "x", "state": "open"})", "duplicate field `mode`"},
      {R"({"id": "d", "anchor": "A", "mode": "chat", "state": "open"} {})", "trailing characters"},
      {R"({"id": "d", "anchor": "A", "mode": "chat", "state": "open"} x)", "trailing characters"},
      {R"({"id": "d", "anchor": "A", "mode": "chat", "state": "open", "turns": null})", "invalid type: null"},
      {R"({"id": "d", "anchor": "A", "mode": "chat", "state": "open", "turns": [{"role": "u", "text": "x", "ts": "t", "error": "no"}]})",
       "invalid type: string"},
      {R"({"id": "d", "anchor": "A", "mode": "chat"})", "missing field `state`"},
      {"\xEF\xBB\xBF{\"id\": \"d\", \"anchor\": \"A\", \"mode\": \"chat\", \"state\": \"open\"}", "syntax error"},
  };
  for (const Case& c : cases) {
    auto r = DiscussionFile::from_json_slice(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_TRUE(r.error().text().starts_with(c.starts)) << r.error().text();
    EXPECT_NE(r.error().text().find(" at line "), std::string::npos) << r.error().text();
  }
}

}  // namespace
}  // namespace scrivlane::discussions::record
