#include "journal/journal_line_decoder.h"

#include <cstdlib>
#include <deque>
#include <new>
#include <string>

#include <gtest/gtest.h>

// Counts the allocations of this test binary, so that a test can show a decode allocates nothing
// for the text it reads.
namespace {
thread_local size_t allocations = 0;
}
void* operator new(size_t n) {
  ++allocations;
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}
void* operator new(size_t n, const std::nothrow_t&) noexcept {
  ++allocations;
  return std::malloc(n == 0 ? 1 : n);
}
void* operator new[](size_t n) { return operator new(n); }
void* operator new[](size_t n, const std::nothrow_t& t) noexcept { return operator new(n, t); }
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace scrivlane::journal {
namespace {

// Decoded events view into their line: the lines of a test are kept here for as long as the test
// binary runs.
std::string_view kept(std::string line) {
  static std::deque<std::string> lines;
  return lines.emplace_back(std::move(line));
}

std::string nested(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(JournalLineDecoderTest, LinesThatGiveNoEvent) {
  const std::string cases[] = {
      "",
      " \t\r\n",
      "[1,2]",
      "\"text\"",
      "12",
      "true",
      "null",
      "{} {}",
      "{\"ev\":\"input\"} x",
      "{\"ev\":\"input\"",
      "{\"ev\":\"input\",}",
      "{\"ev\" \"input\"}",
      "{\"x\":[1,}",
      "{\"x\":01}",
      "{\"x\":1.}",
      "{\"x\":-}",
      "{\"x\":tru}",
      "{\"x\":\"a\\qb\"}",    // unknown escape
      "{\"x\":\"\\ud800\"}",  // a high surrogate alone
      "{\"x\":\"\\udc00\"}",  // a low surrogate alone
      "{\"x\":\"a\tb\"}",     // a raw control byte
      "{\"x\":\"\\u12g4\"}",
      "{\"ev\":\"input\",\"node\":\"A\",\"changes\":[{\"from\":1,\"to\":2,\"insert\":\"x}]}",
      "{\"x\":" + nested(127) + "}",  // 128 levels
  };
  for (const std::string& line : cases) EXPECT_FALSE(decode_journal_line(line).has_value()) << line;

  // 127 levels, counting the event object, still decode.
  EXPECT_TRUE(decode_journal_line("{\"x\":" + nested(126) + "}").has_value());
  EXPECT_TRUE(decode_journal_line("  {}  \r").has_value());
}

TEST(JournalLineDecoderTest, ScalarMembersAreSetOnlyInTheirForm) {
  struct Case {
    std::string ts;
    std::optional<uint64_t> expected;
  };
  const Case cases[] = {
      {"0", 0},
      {"18446744073709551615", UINT64_MAX},
      {"18446744073709551616", std::nullopt},
      {"9999999999999999999", 9999999999999999999ULL},
      {"28446744073709551615", std::nullopt},
      {"100000000000000000000", std::nullopt},
      {"1.5", std::nullopt},
      {"1e3", std::nullopt},
      {"1.0", std::nullopt},
      {"-3", std::nullopt},
      {"\"12\"", std::nullopt},
      {"null", std::nullopt},
      {"[1]", std::nullopt},
      {"{\"a\":1}", std::nullopt},
  };
  for (const Case& c : cases) {
    auto e = decode_journal_line("{\"ts\":" + c.ts + "}");
    ASSERT_TRUE(e) << c.ts;
    EXPECT_EQ(e->ts, c.expected) << c.ts;
  }

  // Long texts: an escape or a control byte found past the first sixteen bytes, or in the last few
  // (the lines outlive the events, whose texts may be views into them).
  const std::string id(20, 'n');
  const std::string escaped = "{\"node\":\"" + id + "\\\"" + id + "\"}";
  auto long_node = decode_journal_line(escaped);
  ASSERT_TRUE(long_node);
  EXPECT_EQ(long_node->node->view(), id + "\"" + id);
  EXPECT_FALSE(decode_journal_line("{\"node\":\"" + id + "\x01\"}"));
  EXPECT_FALSE(decode_journal_line("{\"node\":\"" + id + id + "\x1f\"}"));
  const std::string plain_line = "{\"node\":\"" + id + id + "é\"}";
  auto plain = decode_journal_line(plain_line);
  ASSERT_TRUE(plain);
  EXPECT_TRUE(plain->node->in_line());
  EXPECT_EQ(plain->node->view(), id + id + "é");

  auto e =
      decode_journal_line(R"({"ev":"a","ev":"merge","node":7,"src":"typed-self","chars":3,"at":4,"to":5,)"
                          R"("id":"x","bodyFrom":1,"insert":"zz","insertAt":2,"len":1,"tag":"t","other":{"ev":"no"}})");
  ASSERT_TRUE(e);
  EXPECT_EQ(e->ev->view(), "merge");  // the second "ev" decides
  EXPECT_FALSE(e->node);
  EXPECT_EQ(e->src->view(), "typed-self");
  EXPECT_EQ(e->chars, 3u);
  EXPECT_EQ(e->at, 4u);
  EXPECT_EQ(e->to, 5u);
  EXPECT_EQ(e->changes.state, MemberState::Absent);
  EXPECT_EQ(e->moved.state, MemberState::Absent);
  EXPECT_EQ(e->runs.state, MemberState::Absent);
  EXPECT_FALSE(e->new_sections);

  // A later member of the same name unsets what an earlier one set.
  EXPECT_FALSE(decode_journal_line(R"({"ts":5,"ts":"5"})")->ts);

  // "from": an integer, a text, or neither; the last occurrence decides both.
  auto from = [](std::string v) { return *decode_journal_line(kept("{\"from\":" + v + "}")); };
  EXPECT_EQ(from("3").from_offset, 3u);
  EXPECT_FALSE(from("3").from_id);
  EXPECT_EQ(from("\"A\"").from_id->view(), "A");
  EXPECT_FALSE(from("\"A\"").from_offset);
  EXPECT_FALSE(from("null").from_id || from("null").from_offset);
  auto twice = *decode_journal_line(R"({"from":"A","from":2})");
  EXPECT_FALSE(twice.from_id);
  EXPECT_EQ(twice.from_offset, 2u);
}

TEST(JournalLineDecoderTest, TextsStayInTheLineUnlessEscaped) {
  const std::string line = R"({"node":"01J00000000000000000000000","ev":"in\"put","src":"\u6587\ud83d\ude00"})";
  auto e = decode_journal_line(line);
  ASSERT_TRUE(e);
  EXPECT_TRUE(e->node->in_line());
  EXPECT_EQ(e->node->view().data(), line.data() + line.find("01J"));
  EXPECT_FALSE(e->ev->in_line());
  EXPECT_EQ(e->ev->view(), "in\"put");
  EXPECT_EQ(e->src->view(), "文😀");
  // An escaped member name is matched once unescaped.
  EXPECT_EQ(decode_journal_line(R"({"\u0065v":"load"})")->ev->view(), "load");
}

TEST(JournalLineDecoderTest, ChangesMovedRunsAndNew) {
  auto changes = [](std::string v) { return decode_journal_line(kept("{\"changes\":" + v + "}"))->changes; };
  EXPECT_EQ(changes("[]").state, MemberState::Usable);
  EXPECT_TRUE(changes("[]").value.empty());
  EXPECT_EQ(changes("{}").state, MemberState::Unusable);
  EXPECT_EQ(changes("[{\"from\":1}]").state, MemberState::Unusable);
  EXPECT_EQ(changes("[{\"from\":1,\"to\":2},3]").state, MemberState::Unusable);
  // The rest of an unusable list must still be well formed.
  EXPECT_FALSE(decode_journal_line("{\"changes\":[3,{\"from\":1,]}"));
  auto c = changes(R"([{"from":1,"to":2},{"to":9,"from":4,"insert":"a😀b","x":[{}]},{"from":0,"to":0,"insert":7}])");
  ASSERT_EQ(c.state, MemberState::Usable);
  ASSERT_EQ(c.value.size(), 3u);
  EXPECT_EQ(c.value[0], (TextChange{1, 2, 0}));
  EXPECT_EQ(c.value[1], (TextChange{4, 9, 4}));
  EXPECT_EQ(c.value[2], (TextChange{0, 0, 0}));
  // Escapes count one unit each, a surrogate pair two.
  EXPECT_EQ(changes(R"([{"from":0,"to":0,"insert":"\n\"\u00e9\ud83d\ude00文"}])").value[0].insert_length, 6u);

  auto moved = [](std::string v) { return decode_journal_line(kept("{\"moved\":" + v + "}"))->moved; };
  EXPECT_EQ(moved("{\"from\":1,\"to\":3}").state, MemberState::Unusable);
  EXPECT_EQ(moved("7").state, MemberState::Unusable);
  auto m = moved("{\"insertAt\":5,\"from\":1,\"to\":3}");
  EXPECT_EQ(m.state, MemberState::Usable);
  EXPECT_EQ(m.value, (MoveSpan{1, 3, 5}));

  auto runs = [](std::string v) { return decode_journal_line(kept("{\"runs\":" + v + "}"))->runs; };
  EXPECT_EQ(runs("[{\"len\":2,\"tag\":\"pasted-ai\"},{\"len\":3}]").state, MemberState::Unusable);
  auto r = runs("[{\"len\":2,\"tag\":\"pasted-ai\"},{\"tag\":\"x\",\"len\":0}]");
  ASSERT_EQ(r.state, MemberState::Usable);
  ASSERT_EQ(r.value.size(), 2u);
  EXPECT_EQ(r.value[0].len, 2u);
  EXPECT_EQ(r.value[0].tag.view(), "pasted-ai");

  EXPECT_FALSE(decode_journal_line(R"({"new":"x"})")->new_sections);
  auto n =
      decode_journal_line(R"({"new":[{"id":"B","from":1,"bodyFrom":4,"to":9,"x":1},"s",3,null,[]]})")->new_sections;
  ASSERT_TRUE(n);
  ASSERT_EQ(n->size(), 5u);
  EXPECT_EQ((*n)[0].shape, NewSection::Shape::Section);
  EXPECT_EQ((*n)[0].id->view(), "B");
  EXPECT_EQ((*n)[0].from, 1u);
  EXPECT_EQ((*n)[0].body_from, 4u);
  EXPECT_EQ((*n)[0].to, 9u);
  EXPECT_EQ((*n)[1].shape, NewSection::Shape::Text);
  for (int i = 2; i < 5; ++i) EXPECT_EQ((*n)[i].shape, NewSection::Shape::Other);
}

TEST(JournalLineDecoderTest, ALongPasteIsCountedNotCopied) {
  // 1.5 MB of inserted text with escaped line feeds, quotation marks and a surrogate pair.
  std::string insert;
  for (int i = 0; i < 100000; ++i) insert += "段落\\n\\\"x\\\"";
  insert += "\\ud83d\\ude00";
  const std::string line = R"({"ev":"paste","node":"01J00000000000000000000000","src":"pasted-ai","ts":1,)"
                           R"("changes":[{"from":0,"to":0,"insert":")" +
                           insert + "\"}]}";
  ProvenanceEvent event;
  ASSERT_TRUE(decode_journal_line("{\"changes\":[{\"from\":0,\"to\":0}]}", event));  // storage warmed up
  const size_t before = allocations;
  ASSERT_TRUE(decode_journal_line(line, event));
  EXPECT_EQ(allocations, before);
  ASSERT_EQ(event.changes.value.size(), 1u);
  EXPECT_EQ(event.changes.value[0].insert_length, 100000u * 6 + 2);
}

TEST(JournalLineDecoderTest, FieldNames) {
  const std::pair<std::string_view, ProvenanceEventField> names[] = {
      {"ev", ProvenanceEventField::Ev},
      {"node", ProvenanceEventField::Node},
      {"ts", ProvenanceEventField::Ts},
      {"src", ProvenanceEventField::Src},
      {"chars", ProvenanceEventField::Chars},
      {"changes", ProvenanceEventField::Changes},
      {"new", ProvenanceEventField::New},
      {"from", ProvenanceEventField::From},
      {"to", ProvenanceEventField::To},
      {"at", ProvenanceEventField::At},
      {"moved", ProvenanceEventField::Moved},
      {"insert", ProvenanceEventField::Insert},
      {"id", ProvenanceEventField::Id},
      {"bodyFrom", ProvenanceEventField::BodyFrom},
      {"insertAt", ProvenanceEventField::InsertAt},
      {"runs", ProvenanceEventField::Runs},
      {"len", ProvenanceEventField::Len},
      {"tag", ProvenanceEventField::Tag},
      {"Ev", ProvenanceEventField::Unlisted},
      {"bodyfrom", ProvenanceEventField::Unlisted},
      {"", ProvenanceEventField::Unlisted},
  };
  for (auto [name, field] : names) EXPECT_EQ(provenance_event_field(name), field) << name;
}

}  // namespace
}  // namespace scrivlane::journal
