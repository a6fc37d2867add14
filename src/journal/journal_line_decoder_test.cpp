/*
 * Checks the journal line decoder in two ways: hand-written lines with fixed expectations for
 * single rules, and thousands of mutated lines whose result is compared with a second decoder
 * built on a JSON tree. For the comparison both results become a ProvenanceEvent and then one text
 * through described, so a difference in a printed member shows up as a string mismatch. The
 * replaced global allocation functions feed one counter, which the long paste test reads before
 * and after a decode. Decoded texts may be views, so a test that reads a text must keep its line
 * alive until then, as a literal, a local string or through kept.
 */
#include "journal/journal_line_decoder.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <deque>
#include <memory>
#include <new>
#include <random>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/utf.h"

// Counts the allocations of this test binary, so that a test can show a decode allocates nothing
// for the text it reads.
namespace {
// Counted per thread, so allocations made on another thread can't disturb the difference a test
// takes.
thread_local size_t allocations = 0;
}
// A request for zero bytes asks malloc for one, because malloc(0) may return null while operator
// new must return a usable pointer or throw.
void* operator new(size_t n) {
  ++allocations;
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}
void* operator new(size_t n, const std::nothrow_t&) noexcept {
  ++allocations;
  return std::malloc(n == 0 ? 1 : n);
}
// The array forms go through the single-object forms, so an array allocation is counted once and
// comes from malloc too.
void* operator new[](size_t n) { return operator new(n); }
void* operator new[](size_t n, const std::nothrow_t& t) noexcept { return operator new(n, t); }
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
// Memory from the replaced operator new comes from malloc, so each of these delete forms must hand
// it to free. Replacing only some of them could pair malloc with another deallocator.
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
  // A deque doesn't move its elements when it grows at the end. In a vector, growth would move the
  // strings, and a short one that keeps its bytes inside the string object would leave earlier
  // views dangling.
  static std::deque<std::string> lines;
  return lines.emplace_back(std::move(line));
}

// Gives `depth` arrays inside one another: nested(3) is "[[[]]]". As a member's value they add to
// the event object's own level, so nested(126) makes 127 levels and nested(127) makes 128.
std::string nested(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(JournalLineDecoderTest, LinesThatGiveNoEvent) {
  // Many of the malformed values stand under "x", a name the decoder doesn't list. They show that
  // a value which is skipped must be well formed all the same.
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
  // An object without members is an event with nothing set, which differs from no event.
  EXPECT_TRUE(decode_journal_line("  {}  \r").has_value());
}

TEST(JournalLineDecoderTest, ScalarMembersAreSetOnlyInTheirForm) {
  // `ts` is put into the line as raw JSON, so a case can hold a value of any type; `expected` is
  // empty where the member must stay unset.
  struct Case {
    std::string ts;
    std::optional<uint64_t> expected;
  };
  // The large numbers surround the 64-bit limit. 18446744073709551615 is the largest value that
  // fits and the next one must be refused. 28446744073709551615 would wrap to 9999999999999999999,
  // which is still larger than the value before its last digit was added, so an overflow check
  // that only looks for a result that became smaller would accept it.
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
    // The event must exist even where `ts` stays unset: a value of the wrong form costs the
    // member, not the line.
    ASSERT_TRUE(e) << c.ts;
    EXPECT_EQ(e->ts, c.expected) << c.ts;
  }

  // Long texts: an escape or a control byte found past the first sixteen bytes, or in the last few
  // (the lines outlive the events, whose texts may be views into them).
  const std::string id(20, 'n');
  // The escaped quotation mark stands at offset 20 of the text, with 20 plain bytes on either
  // side, so both parts must be joined correctly around it.
  const std::string escaped = "{\"node\":\"" + id + "\\\"" + id + "\"}";
  auto long_node = decode_journal_line(escaped);
  ASSERT_TRUE(long_node);
  EXPECT_EQ(long_node->node->view(), id + "\"" + id);
  // The control byte is at offset 20 here and at offset 40, just before the closing quotation
  // mark, in the next case. Only the failure is read, so these lines may be temporaries.
  EXPECT_FALSE(decode_journal_line("{\"node\":\"" + id + "\x01\"}"));
  EXPECT_FALSE(decode_journal_line("{\"node\":\"" + id + id + "\x1f\"}"));
  // The bytes of "é" are above 0x7F. Compared as signed chars they would be below 0x20 and pass
  // for control bytes, so this line must decode and stay a view.
  const std::string plain_line = "{\"node\":\"" + id + id + "é\"}";
  auto plain = decode_journal_line(plain_line);
  ASSERT_TRUE(plain);
  EXPECT_TRUE(plain->node->in_line());
  EXPECT_EQ(plain->node->view(), id + id + "é");

  // Names that belong to nested objects, such as "id" or "insertAt", have no place in the event at
  // the top level and must not disturb it. The "ev" inside "other" must not replace the outer one
  // either.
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
  // The text arrives first, so reading the integer has to clear from_id as well as set
  // from_offset. Otherwise both would be set.
  auto twice = *decode_journal_line(R"({"from":"A","from":2})");
  EXPECT_FALSE(twice.from_id);
  EXPECT_EQ(twice.from_offset, 2u);
}

TEST(JournalLineDecoderTest, TextsStayInTheLineUnlessEscaped) {
  const std::string line = R"({"node":"01J00000000000000000000000","ev":"in\"put","src":"\u6587\ud83d\ude00"})";
  auto e = decode_journal_line(line);
  ASSERT_TRUE(e);
  EXPECT_TRUE(e->node->in_line());
  // Equal addresses prove that the view refers to the line's own bytes; equal contents alone would
  // also hold for a copy.
  EXPECT_EQ(e->node->view().data(), line.data() + line.find("01J"));
  EXPECT_FALSE(e->ev->in_line());
  EXPECT_EQ(e->ev->view(), "in\"put");
  EXPECT_EQ(e->src->view(), "文😀");
  // An escaped member name is matched once unescaped.
  EXPECT_EQ(decode_journal_line(R"({"\u0065v":"load"})")->ev->view(), "load");
}

TEST(JournalLineDecoderTest, ChangesMovedRunsAndNew) {
  // The result is dereferenced unchecked, so `v` must make a well-formed line. Malformed lists are
  // therefore passed to the decoder directly. The member is returned by value and outlives the
  // temporary event.
  auto changes = [](std::string v) { return decode_journal_line(kept("{\"changes\":" + v + "}"))->changes; };
  EXPECT_EQ(changes("[]").state, MemberState::Usable);
  EXPECT_TRUE(changes("[]").value.empty());
  EXPECT_EQ(changes("{}").state, MemberState::Unusable);
  EXPECT_EQ(changes("[{\"from\":1}]").state, MemberState::Unusable);
  // One bad element makes the whole list unusable, even after a good one.
  EXPECT_EQ(changes("[{\"from\":1,\"to\":2},3]").state, MemberState::Unusable);
  // The rest of an unusable list must still be well formed.
  EXPECT_FALSE(decode_journal_line("{\"changes\":[3,{\"from\":1,]}"));
  // The second change has its members in another order and an unlisted member to skip. Its insert
  // counts 1 + 2 + 1 = 4 units, since the emoji needs a surrogate pair. The third has a number as
  // "insert", which counts as length 0 and leaves the change usable.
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
  // The order in the line differs from that of MoveSpan, so the values 1, 3 and 5 show that each
  // is stored by name.
  auto m = moved("{\"insertAt\":5,\"from\":1,\"to\":3}");
  EXPECT_EQ(m.state, MemberState::Usable);
  EXPECT_EQ(m.value, (MoveSpan{1, 3, 5}));

  // The tags may be views, so here the line really has to be kept after the lambda returns.
  auto runs = [](std::string v) { return decode_journal_line(kept("{\"runs\":" + v + "}"))->runs; };
  EXPECT_EQ(runs("[{\"len\":2,\"tag\":\"pasted-ai\"},{\"len\":3}]").state, MemberState::Unusable);
  // A length of 0 is an ordinary integer and doesn't make the list unusable.
  auto r = runs("[{\"len\":2,\"tag\":\"pasted-ai\"},{\"tag\":\"x\",\"len\":0}]");
  ASSERT_EQ(r.state, MemberState::Usable);
  ASSERT_EQ(r.value.size(), 2u);
  EXPECT_EQ(r.value[0].len, 2u);
  EXPECT_EQ(r.value[0].tag.view(), "pasted-ai");

  EXPECT_FALSE(decode_journal_line(R"({"new":"x"})")->new_sections);
  // The vector is copied out of a temporary event, yet its id stays valid because the line is a
  // string literal.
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
  // Elements of other types keep their place in the list, so positions in new_sections match those
  // in the JSON array.
  for (int i = 2; i < 5; ++i) EXPECT_EQ((*n)[i].shape, NewSection::Shape::Other);
}

TEST(JournalLineDecoderTest, ALongPasteIsCountedNotCopied) {
  // 1.5 MB of inserted text with escaped line feeds, quotation marks and a surrogate pair.
  std::string insert;
  // Each round adds six UTF-16 units: two characters, a line feed, a quotation mark, "x" and
  // another quotation mark. The pair added after the loop gives two more, so 600002 are expected.
  for (int i = 0; i < 100000; ++i) insert += "段落\\n\\\"x\\\"";
  insert += "\\ud83d\\ude00";
  const std::string line = R"({"ev":"paste","node":"01J00000000000000000000000","src":"pasted-ai","ts":1,)"
                           R"("changes":[{"from":0,"to":0,"insert":")" +
                           insert + "\"}]}";
  ProvenanceEvent event;
  // This first decode gives the changes vector room for one element. The measured decode reuses
  // that room, so it needs no allocation for its own single change.
  ASSERT_TRUE(decode_journal_line("{\"changes\":[{\"from\":0,\"to\":0}]}", event));  // storage warmed up
  // Read after the line is built and the event warmed up, so that neither counts. The line's "ev",
  // "node" and "src" hold no escapes and stay views, and the escaped insert is only counted.
  const size_t before = allocations;
  ASSERT_TRUE(decode_journal_line(line, event));
  EXPECT_EQ(allocations, before);
  ASSERT_EQ(event.changes.value.size(), 1u);
  EXPECT_EQ(event.changes.value[0].insert_length, 100000u * 6 + 2);
}

// The decoding rules restated on a JSON tree, as a reference for lines of every shape: the
// event's members as one text, or "none".
std::string text_of(const std::optional<JournalText>& t) { return t ? "[" + std::string(t->view()) + "]" : "-"; }
// An unset number prints as "-", which no unsigned number can produce.
std::string number_of(const std::optional<uint64_t>& n) { return n ? std::to_string(*n) : "-"; }

// Writes an event as one comparable text: a line holding only "to":5 gives "----- c0 n --5- m0
// r0". Checked members print their state, and their value only when usable. That matters because
// an unusable list may still hold the elements read before the bad one, and these leftovers may
// differ between the two decoders.
std::string described(const ProvenanceEvent& e) {
  std::string out = text_of(e.ev) + text_of(e.node) + number_of(e.ts) + text_of(e.src) + number_of(e.chars) + " c";
  out += std::to_string(static_cast<int>(e.changes.state));
  if (e.changes.usable()) {
    for (const TextChange& c : e.changes.value) {
      out += "(" + std::to_string(c.from) + "," + std::to_string(c.to) + "," + std::to_string(c.insert_length) + ")";
    }
  }
  out += " n";
  if (e.new_sections) {
    for (const NewSection& n : *e.new_sections) {
      out += std::to_string(static_cast<int>(n.shape)) + text_of(n.id) + number_of(n.from) + number_of(n.body_from) +
             number_of(n.to) + ";";
    }
  }
  out += " " + number_of(e.from_offset) + text_of(e.from_id) + number_of(e.to) + number_of(e.at) + " m" +
         std::to_string(static_cast<int>(e.moved.state));
  if (e.moved.usable()) {
    out += std::to_string(e.moved.value.from) + "," + std::to_string(e.moved.value.to) + "," +
           std::to_string(e.moved.value.insert_at);
  }
  out += " r" + std::to_string(static_cast<int>(e.runs.state));
  if (e.runs.usable()) {
    for (const SourceRun& r : e.runs.value) out += std::to_string(r.len) + text_of(r.tag) + ";";
  }
  return out;
}

// Counts levels as the decoder's limit does: a scalar is 0, an empty array or object 1, and
// [[1],2] is 2.
int depth_of(const nlohmann::json& v) {
  if (!v.is_structured()) return 0;
  int deepest = 0;
  for (const auto& child : v) deepest = std::max(deepest, depth_of(child));
  return deepest + 1;
}

// The line with the exponent of every number outside a string made 0: the tree parser refuses a
// number too large for a double, which is well-formed JSON (another value) to the decoder.
std::string small_exponents(std::string_view line) {
  std::string out;
  bool in_string = false;
  for (size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    out.push_back(c);
    if (in_string) {
      // An escape is copied as a pair, so an escaped quotation mark doesn't end the string. `c`
      // still holds the backslash, which keeps in_string true.
      if (c == '\\' && i + 1 < line.size()) out.push_back(line[++i]);
      in_string = c != '"';
    } else if (c == '"') {
      in_string = true;
    } else if ((c == 'e' || c == 'E') && i > 0 && std::isdigit(static_cast<unsigned char>(line[i - 1]))) {
      if (i + 1 < line.size() && (line[i + 1] == '+' || line[i + 1] == '-')) out.push_back(line[++i]);
      // Digits are replaced only where there are some: 1.5e+400 becomes 1.5e+0, while "12e" is
      // left as it is and stays malformed. A number with an exponent is no integer before or
      // after, so the expected member is unset either way.
      if (i + 1 < line.size() && std::isdigit(static_cast<unsigned char>(line[i + 1]))) {
        out.push_back('0');
        while (i + 1 < line.size() && std::isdigit(static_cast<unsigned char>(line[i + 1]))) ++i;
      }
    }
  }
  return out;
}

// Works on a whole tree and looks members up by name, so it shares no reading code with the
// decoder. Anything that gives no event becomes the text "none".
std::string reference_decode(std::string_view line) {
  using nlohmann::json;
  // With exceptions turned off, a parse error comes back as a discarded value, which the next line
  // turns into "none".
  const json tree = json::parse(small_exponents(line), nullptr, false);
  if (tree.is_discarded() || !tree.is_object() || depth_of(tree) > 127) return "none";
  auto member = [](const json& object, const char* name) -> const json* {
    auto it = object.find(name);
    return it == object.end() ? nullptr : &*it;
  };
  auto integer = [&](const json& object, const char* name) -> std::optional<uint64_t> {
    const json* v = member(object, name);
    // The tree parser marks only non-negative integers that fit 64 bits as unsigned. Larger ones
    // become doubles, and 1.0 or 1e3 are floating point too, so all of these stay unset.
    if (v == nullptr || !v->is_number_unsigned()) return std::nullopt;
    return v->get<uint64_t>();
  };
  auto text = [&](const json& object, const char* name) -> std::optional<JournalText> {
    const json* v = member(object, name);
    if (v == nullptr || !v->is_string()) return std::nullopt;
    return JournalText(v->get<std::string>());
  };
  ProvenanceEvent e;
  e.ev = text(tree, "ev");
  e.node = text(tree, "node");
  e.ts = integer(tree, "ts");
  e.src = text(tree, "src");
  e.chars = integer(tree, "chars");
  if (const json* changes = member(tree, "changes")) {
    e.changes.state = changes->is_array() ? MemberState::Usable : MemberState::Unusable;
    // A value that isn't an array is replaced by an empty one, so the loop does nothing and the
    // unusable state set above stands.
    for (const json& c : changes->is_array() ? *changes : json::array()) {
      if (!c.is_object() || !integer(c, "from") || !integer(c, "to")) {
        e.changes.state = MemberState::Unusable;
        break;
      }
      uint64_t units = 0;
      if (const json* insert = member(c, "insert"); insert != nullptr && insert->is_string()) {
        // Counts UTF-16 units from UTF-8 bytes. Each byte that isn't a continuation byte starts a
        // character and counts one; a lead byte from 0xF0 up counts one more for the surrogate
        // pair. "字" (E5 AD 97) gives 1 and "😀" (F0 9F 98 80) gives 2.
        for (unsigned char b : insert->get<std::string>()) units += ((b & 0xC0) != 0x80) + (b >= 0xF0);
      }
      e.changes.value.push_back({*integer(c, "from"), *integer(c, "to"), units});
    }
  }
  if (const json* sections = member(tree, "new"); sections != nullptr && sections->is_array()) {
    e.new_sections.emplace();
    for (const json& n : *sections) {
      NewSection entry;
      entry.shape = n.is_object()   ? NewSection::Shape::Section
                    : n.is_string() ? NewSection::Shape::Text
                                    : NewSection::Shape::Other;
      if (n.is_object()) {
        entry.id = text(n, "id");
        entry.from = integer(n, "from");
        entry.body_from = integer(n, "bodyFrom");
        entry.to = integer(n, "to");
      }
      e.new_sections->push_back(std::move(entry));
    }
  }
  // Both lookups read "from", but each accepts only its own JSON type, so at most one is set.
  e.from_offset = integer(tree, "from");
  e.from_id = text(tree, "from");
  e.to = integer(tree, "to");
  e.at = integer(tree, "at");
  if (const json* moved = member(tree, "moved")) {
    // Unusable until all three integers are found, so a missing or mistyped one leaves it so.
    e.moved.state = MemberState::Unusable;
    if (moved->is_object() && integer(*moved, "from") && integer(*moved, "to") && integer(*moved, "insertAt")) {
      e.moved.state = MemberState::Usable;
      e.moved.value = {*integer(*moved, "from"), *integer(*moved, "to"), *integer(*moved, "insertAt")};
    }
  }
  if (const json* runs = member(tree, "runs")) {
    e.runs.state = runs->is_array() ? MemberState::Usable : MemberState::Unusable;
    for (const json& r : runs->is_array() ? *runs : json::array()) {
      if (!r.is_object() || !integer(r, "len") || !text(r, "tag")) {
        e.runs.state = MemberState::Unusable;
        break;
      }
      e.runs.value.push_back({*integer(r, "len"), *text(r, "tag")});
    }
  }
  return described(e);
}

// Lines of the journal's shapes, mutated, truncated and garbled at random, decode as the
// reference does: the fast paths for the writer's forms and the general reader agree.
TEST(JournalLineDecoderTest, MutatedLinesDecodeAsTheReferenceDoes) {
  // The seeds include members in different orders, escaped names and texts, white space between
  // tokens, and integers at and just above the 64-bit limit.
  const std::string lines[] = {
      R"({"chars":700,"ev":"load","node":"01HNV00000000000000000001A","ts":1700000000000})",
      R"({"ev":"input","node":"01HNV00000000000000000001A","ts":1712661733418,"src":"typed-self","changes":[{"from":703,"insert":"字","to":703}]})",
      R"({"changes":[{"from":0,"insert":"a\n\"b\"\ud83d\ude00","to":12345678},{"from":1,"insert":"é😀","to":2}],"ev":"correct","node":"n","ts":0})",
      R"({"ev":"paste","node":"x","src":"pasted-ai","changes":[{"from":5,"insert":"粘贴的一段文字来自助手写的","to":5}],"runs":[{"len":8,"tag":"pasted-ai"},{"len":4,"tag":"pasted-human"}]})",
      R"({"ev":"move","node":"x","changes":[{"from":3,"insert":"","to":5},{"from":3,"insert":"mm","to":3}],"moved":{"from":3,"insertAt":3,"to":5}})",
      R"({"ev":"split-by-edit","node":"x","new":[{"bodyFrom":12,"from":10,"id":"01J\u0041","to":40},"text",7,null,[]]})",
      R"( {"ev":"merge", "node" : "x","from":"y","at":18446744073709551615,"ts":18446744073709551616} )",
      R"({"e\u0076":"reclass","node":"x","from":1.5,"to":1e3,"chars":-3,"insertAt":4,"unlisted":{"a":[true,false,null,"\\"]}})",
  };
  // Inserted fragments that tend to change the structure rather than just a character: brackets,
  // half escapes, a lone surrogate, digits that lengthen a number, and whole member names that can
  // create duplicates.
  const std::string pieces[] = {
      "\"", "{", "}", "[", "]", ",",  ":",    "\\", "\\u", "\\ud800",           "\\n",       "0",
      "7",  "-", ".", "e", " ", "\t", "\x01", "字", "😀",   "12345678901234567", "\"from\":", "\"to\":1"};
  // The fixed seed makes every run produce the same lines, so a failure can be repeated.
  std::mt19937_64 rng(16);
  // Gives a number from 0 to n - 1, so `n` must not be 0.
  auto below = [&](size_t n) { return static_cast<size_t>(rng() % n); };
  size_t compared = 0, events = 0;
  auto compare = [&](const std::string& line) {
    if (!base::is_valid_utf8(line)) return;  // the decoder is given valid UTF-8 only
    // The line in an allocation of its own size, so that the sanitizers see a read past its end.
    const auto bytes = std::make_unique<char[]>(line.size());
    std::copy(line.begin(), line.end(), bytes.get());
    // The event may view into `bytes`, so it has to be described before this lambda returns and
    // frees them.
    std::optional<ProvenanceEvent> event = decode_journal_line(std::string_view(bytes.get(), line.size()));
    const std::string expected = reference_decode(line);
    ASSERT_EQ(event ? described(*event) : "none", expected) << line;
    ++compared;
    events += event.has_value();
  };
  // The seeds are compared unchanged first.
  for (const std::string& line : lines) compare(line);
  for (int round = 0; round < 20000; ++round) {
    std::string line = lines[below(std::size(lines))];
    for (size_t steps = 1 + below(3); steps > 0; --steps) {
      // The position may equal the length, which insert, erase and resize accept. The added 1 also
      // keeps the argument of below above 0 when an earlier step has emptied the line.
      const size_t at = below(line.size() + 1);
      switch (below(4)) {
        case 0:
          line.erase(at, 1 + below(4));
          break;
        case 1:
          line.insert(at, pieces[below(std::size(pieces))]);
          break;
        case 2:
          // Picks a printable ASCII character, 32 to 126. Overwriting one byte of a longer
          // character makes the line invalid UTF-8, and compare then skips it.
          if (at < line.size()) line[at] = static_cast<char>(32 + below(95));
          break;
        default:
          line.resize(at);
      }
    }
    compare(line);
    // A fatal assertion inside compare leaves only that lambda, so the loop has to stop here
    // itself.
    if (::testing::Test::HasFatalFailure()) return;
  }
  // Without this check the test could pass while nearly every line merely gave "none" on both
  // sides.
  EXPECT_GT(events, compared / 10);  // the mutations leave enough lines whole to reach the members
}

TEST(JournalLineDecoderTest, FieldNames) {
  // The unlisted names are near misses: other case, one character too many, an empty name. The
  // name with a zero byte needs its length given, because a view made from the plain literal would
  // end before that byte and match "ev".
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
      {std::string_view("ev\0", 3), ProvenanceEventField::Unlisted},
      {"insertAtX", ProvenanceEventField::Unlisted},
      {"changesX", ProvenanceEventField::Unlisted},
  };
  for (auto [name, field] : names) EXPECT_EQ(provenance_event_field(name), field) << name;
}

}  // namespace
}  // namespace scrivlane::journal
