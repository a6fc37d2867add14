/*
 * Pins the JSON form of a discussion record from both sides. Writing is compared with exact text,
 * so a changed order, indent, escape or omission fails. Reading is fed objects, arrays and
 * malformed input, and refusals are matched by the start of their message plus a position. Full
 * records are also written, read back and compared as a whole, which ties the two directions
 * together.
 */
#include "discussions/record/discussion_file.h"

#include <gtest/gtest.h>

namespace scrivlane::discussions::record {
namespace {

// Starts with a nearly empty record to show which members appear as null, as empty arrays or not
// at all, then fills in the rest and checks fragments of the result.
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
  // Present but empty, so the key must still be written, unlike the unset effort of the first
  // record.
  full.effort = "";
  full.custom = CustomSnapshot{.persona = "p", .web = true, .slot = "chat"};
  full.turns = {{.role = "user", .text = "行\n\"q\"\x01", .ts = "t"},
                {.role = "assistant", .text = "x", .ts = "t", .error = true}};
  // One source without a title and one with it, so both shapes of the written object occur in one
  // array.
  full.sources = {{.title = std::nullopt, .url = "u"}, {.title = "T", .url = "v"}};
  const std::string text = full.serialize();
  EXPECT_NE(text.find("  \"effort\": \"\",\n  \"custom\": {\n    \"persona\": \"p\",\n    \"web\": true,\n"
                      "    \"slot\": \"chat\"\n  },\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("      \"text\": \"行\\n\\\"q\\\"\\u0001\",\n      \"ts\": \"t\"\n    },"), std::string::npos)
      << text;
  // Only the second turn has the error flag; the fragment checked above shows the first turn's
  // object closing right after ts.
  EXPECT_NE(text.find("\"ts\": \"t\",\n      \"error\": true\n"), std::string::npos) << text;
  EXPECT_NE(text.find("    {\n      \"url\": \"u\"\n    },\n    {\n      \"title\": \"T\",\n"), std::string::npos)
      << text;
  auto back = DiscussionFile::from_json_slice(text);
  ASSERT_TRUE(back) << back.error().text();
  // Equality covers every member, so this also proves that the omitted title and error flag come
  // back as none and false.
  EXPECT_EQ(*back, full);
}

TEST(DiscussionFile, ReadsObjectsAndArraysByItsRules) {
  // The shortest array accepted as a record: id, anchor, anchor_title, mode and state. The eleven
  // later members keep their defaults.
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

  // The same input without the repeat is accepted. It has its members out of order, an unknown
  // nested member, object and array elements side by side in one list, and spaces after the
  // closing brace.
  auto read = DiscussionFile::from_json_slice(
      R"({"state": "open", "mode": "chat", "anchor": "A", "id": "d", "custom": null, "other": [1, {"a": 2}],
          "turns": [["user", "hi", "t"], {"role": "assistant", "text": "x", "ts": "t", "error": false}],
          "sources": [{"url": "u", "title": null}, [null, "v"]]}   )");
  ASSERT_TRUE(read) << read.error().text();
  // Left out of the object, so it falls back to an empty text; a null in its place is refused in
  // the cases below.
  EXPECT_EQ(read->anchor_title, "");
  EXPECT_FALSE(read->custom.has_value());
  ASSERT_EQ(read->turns.size(), 2u);
  EXPECT_FALSE(read->turns[1].error);
  // The array element [null, "v"] puts its second value into url.
  EXPECT_EQ(read->sources[1].url, "v");
  EXPECT_FALSE(read->sources[0].title.has_value());

  // Each case pairs an input with the beginning of its refusal. Only the beginning is compared
  // because the message goes on with further detail and the position.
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
    // Checked apart from the prefix, so refusals from the parser and from the member readers alike
    // must carry a position.
    EXPECT_NE(r.error().text().find(" at line "), std::string::npos) << r.error().text();
  }
}

// The golden bytes of a record spawned a moment ago (no effort, no custom setup) and of a full one.
TEST(DiscussionFile, WritesGoldenBytes) {
  DiscussionFile fresh{.id = "01J", .anchor = "A", .anchor_title = "第一章", .mode = "chat", .state = "open"};
  fresh.model = "m";
  fresh.created_at = fresh.updated_at = "2026-03-07T09:05:00Z";
  // The whole text is compared, including the missing line break after the last brace. The unset
  // effort and custom leave no key, while session_id, closed_at and summary show null.
  EXPECT_EQ(fresh.serialize(),
            "{\n  \"id\": \"01J\",\n  \"anchor\": \"A\",\n  \"anchor_title\": \"第一章\",\n  \"mode\": \"chat\",\n"
            "  \"state\": \"open\",\n  \"engine\": \"tovrena-v1\",\n  \"session_id\": null,\n  \"model\": \"m\",\n"
            "  \"created_at\": \"2026-03-07T09:05:00Z\",\n  \"updated_at\": \"2026-03-07T09:05:00Z\",\n"
            "  \"closed_at\": null,\n  \"turns\": [],\n  \"summary\": null,\n  \"sources\": []\n}");

  DiscussionFile full = fresh;
  full.mode = "custom:Critic";
  full.state = "distilled";
  full.engine = "codex-v1";
  full.session_id = "s-1";
  full.effort = "high";
  // The C++ literal holds a single backslash, which JSON doubles again. A false web is still
  // written, unlike a turn's false error flag.
  full.custom = CustomSnapshot{.persona = "p\\q", .web = false, .slot = "chat"};
  full.closed_at = "2026-03-08T00:00:00Z";
  full.turns = {{.role = "user", .text = "问\t\"x\"\r\b\f\x1f", .ts = "2026-03-07T09:06:00Z"},
                {.role = "assistant", .text = "答", .ts = "2026-03-07T09:07:00Z", .error = true}};
  full.summary = "总结";
  full.sources = {{.title = std::nullopt, .url = "https://a"}, {.title = "B", .url = "https://b"}};
  EXPECT_EQ(full.serialize(),
            "{\n  \"id\": \"01J\",\n  \"anchor\": \"A\",\n  \"anchor_title\": \"第一章\",\n"
            "  \"mode\": \"custom:Critic\",\n  \"state\": \"distilled\",\n  \"engine\": \"codex-v1\",\n"
            "  \"session_id\": \"s-1\",\n  \"model\": \"m\",\n  \"effort\": \"high\",\n"
            "  \"custom\": {\n    \"persona\": \"p\\\\q\",\n    \"web\": false,\n    \"slot\": \"chat\"\n  },\n"
            "  \"created_at\": \"2026-03-07T09:05:00Z\",\n  \"updated_at\": \"2026-03-07T09:05:00Z\",\n"
            "  \"closed_at\": \"2026-03-08T00:00:00Z\",\n  \"turns\": [\n    {\n      \"role\": \"user\",\n"
            "      \"text\": \"问\\t\\\"x\\\"\\r\\b\\f\\u001f\",\n      \"ts\": \"2026-03-07T09:06:00Z\"\n    },\n"
            "    {\n      \"role\": \"assistant\",\n      \"text\": \"答\",\n      \"ts\": \"2026-03-07T09:07:00Z\",\n"
            "      \"error\": true\n    }\n  ],\n  \"summary\": \"总结\",\n  \"sources\": [\n    {\n"
            "      \"url\": \"https://a\"\n    },\n    {\n      \"title\": \"B\",\n      \"url\": \"https://b\"\n"
            "    }\n  ]\n}");
  auto back = DiscussionFile::from_json_slice(full.serialize());
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(*back, full);
}

// The reader's edge cases: what it accepts with which defaults, and what it refuses, each refusal
// naming its line and column.
TEST(DiscussionFile, ReaderEdgeCases) {
  // The four members an object must have, without braces, so that each case can append its own.
  const std::string head = R"("id": "d", "anchor": "A", "mode": "chat", "state": "open")";
  // The added text must bring its own leading comma; an empty one gives the smallest valid object.
  auto object = [&](std::string_view more) { return "{" + head + std::string(more) + "}"; };

  auto bare = DiscussionFile::from_json_slice(object(R"(, "custom": null, "other": {"x": [1]})"));
  ASSERT_TRUE(bare) << bare.error().text();
  EXPECT_EQ(bare->engine, "tovrena-v1");
  EXPECT_FALSE(bare->custom);
  const std::string written = bare->serialize();
  EXPECT_NE(written.find("\"engine\": \"tovrena-v1\""), std::string::npos);
  // A null custom is read as none and then left out on writing, so the key disappears.
  EXPECT_EQ(written.find("custom"), std::string::npos);
  // Unknown members are skipped on reading and not kept, so rewriting a record drops them.
  EXPECT_EQ(written.find("other"), std::string::npos);

  auto escaped = DiscussionFile::from_json_slice(object(R"(, "summary": "\ud83d\ude00\u4e2d")"));
  ASSERT_TRUE(escaped) << escaped.error().text();
  EXPECT_EQ(escaped->summary, "\xF0\x9F\x98\x80中");

  // All sixteen members by position, with nulls for the optional ones that are unset. The nested
  // custom, turn and source are arrays too, and the first two stop before their defaulted members.
  const std::string sixteen =
      R"(["d", "A", "T", "chat", "open", "codex-v1", null, "m", null, ["p"], "c", "u", null,
          [["assistant", "x", "t"]], "s", [[null, "v"]]])";
  auto full = DiscussionFile::from_json_slice(sixteen);
  ASSERT_TRUE(full) << full.error().text();
  EXPECT_EQ(full->engine, "codex-v1");
  ASSERT_TRUE(full->custom);
  // The array ["p"] ends after persona, so slot comes from the struct's initial value.
  EXPECT_EQ(full->custom->slot, "research");
  EXPECT_EQ(full->summary, "s");
  ASSERT_EQ(full->turns.size(), 1u);
  EXPECT_FALSE(full->turns[0].error);

  // The text is a std::string here because most inputs are assembled at run time. The
  // seventeen-element case cuts the final bracket off the full array and appends one more value.
  // The last four cases are broken text: a high surrogate alone, a low one alone, a UTF-8 lead
  // byte without its continuation, and a surrogate encoded as UTF-8.
  struct Case {
    std::string text;
    const char* starts;
  } cases[] = {
      {object(R"(, "anchor_title": null)"), "invalid type: null"},
      {object(R"(, "mode": "audit")"), "duplicate field `mode`"},
      {object("") + " []", "trailing characters"},
      {"\xEF\xBB\xBF" + object(""), "syntax error"},
      {R"(["d", "A", "T", "chat"])", "invalid length 4"},
      {sixteen.substr(0, sixteen.size() - 1) + ", 1]", "invalid length 17"},
      {object(R"(, "turns": [{"role": "u", "text": "x", "ts": "t", "error": "yes"}])"), "invalid type: string"},
      {object(R"(, "summary": "\ud800")"), "syntax error"},
      {object(R"(, "summary": "\udc00x")"), "syntax error"},
      {object(", \"summary\": \"\xC3\x28\""), "syntax error"},
      {object(", \"summary\": \"\xED\xA0\x80\""), "syntax error"},
  };
  for (const Case& c : cases) {
    auto r = DiscussionFile::from_json_slice(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_TRUE(r.error().text().starts_with(c.starts)) << c.text << " -> " << r.error().text();
    EXPECT_NE(r.error().text().find(" at line "), std::string::npos) << r.error().text();
    // The column is checked as well as the line, since most of these inputs are a single line.
    EXPECT_NE(r.error().text().find(" column "), std::string::npos) << r.error().text();
  }
}

}  // namespace
}  // namespace scrivlane::discussions::record
