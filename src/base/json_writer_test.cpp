#include "base/json_writer.h"

#include <cstdlib>
#include <limits>

#include <gtest/gtest.h>

#include "base/text_buffer_pool.h"

namespace scrivlane::base {
namespace {

TEST(JsonWriter, EscapesEveryClassOfByte) {
  std::string out;
  append_json_string(out, "q\" b\\ \b\t\n\f\r \x01\x1f / \x7f é 中");
  EXPECT_EQ(out, "\"q\\\" b\\\\ \\b\\t\\n\\f\\r \\u0001\\u001f / \x7f é 中\"");
  out.clear();
  append_json_string(out, std::string_view("a\0b", 3));
  EXPECT_EQ(out, "\"a\\u0000b\"");
}

// The escape of one byte, written the plain way: what the fast scan must give for every text.
std::string reference_escape(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (char ch : text) {
    unsigned char c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case 0x08:
        out += "\\b";
        break;
      case 0x09:
        out += "\\t";
        break;
      case 0x0A:
        out += "\\n";
        break;
      case 0x0C:
        out += "\\f";
        break;
      case 0x0D:
        out += "\\r";
        break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 15];
        } else {
          out += ch;
        }
    }
  }
  return out + "\"";
}

// Texts where a scan eight bytes at a time can go wrong: escapes at every offset of a word and
// across word edges, bytes just beside the escaped ranges (0x1f/0x20, 0x21/0x22/0x23,
// 0x5b/0x5c/0x5d), high bytes next to low ones (a borrow must not hide or invent an escape),
// U+2028 and U+2029 (copied unchanged), invalid UTF-8 (copied byte for byte), and NUL.
TEST(JsonWriter, EscapingOfTrickyTextsMatchesTheByteRule) {
  using namespace std::string_literals;
  struct Case {
    std::string text;
    std::string json;
  } cases[] = {
      {"", "\"\""},
      {"plain ascii text longer than a word", "\"plain ascii text longer than a word\""},
      {"1234567\"", "\"1234567\\\"\""},
      {"12345678\\9", "\"12345678\\\\9\""},
      {"\x1f\x20\x21\x22\x23\x5b\x5c\x5d\x7f", "\"\\u001f !\\\"#[\\\\]\x7f\""},
      {"\xe2\x80\xa8 \xe2\x80\xa9", "\"\xe2\x80\xa8 \xe2\x80\xa9\""},
      {"\xff\xfe\xc0\x80\xed\xa0\x80\x80", "\"\xff\xfe\xc0\x80\xed\xa0\x80\x80\""},
      {"\x80\x01\xa0\x1f\xff\x22\xdc\x5c", "\"\x80\\u0001\xa0\\u001f\xff\\\"\xdc\\\\\""},
      {"\0\0\0\0\0\0\0\0\0"s, "\"\\u0000\\u0000\\u0000\\u0000\\u0000\\u0000\\u0000\\u0000\\u0000\""},
      {"中文段落\n第二行\r\n\t结束", "\"中文段落\\n第二行\\r\\n\\t结束\""},
  };
  for (const auto& c : cases) {
    std::string out = "prefix:";
    append_json_string(out, c.text);
    EXPECT_EQ(out, "prefix:" + c.json) << ::testing::PrintToString(c.text);
    EXPECT_EQ(c.json, reference_escape(c.text)) << ::testing::PrintToString(c.text);
  }

  // Every byte value at every offset of a word, of a sixteen-byte block and beyond, inside plain
  // and high-byte runs.
  const std::string han = "\xe4\xb8\xad";
  for (const std::string& fill : {std::string("abcdefghijklmnopqrstuvwxyz0123456789ABCDE"),
                                  han + han + han + han + han + han + han + han + han + han + han + han + han + han}) {
    for (int byte = 0; byte < 256; ++byte) {
      for (size_t at = 0; at < fill.size(); ++at) {
        std::string text = fill;
        text[at] = static_cast<char>(byte);
        std::string out;
        append_json_string(out, text);
        ASSERT_EQ(out, reference_escape(text)) << "byte " << byte << " at " << at;
      }
    }
  }
}

// Room reserved after members were written (a long reply's buffer taken from the pool) keeps them.
TEST(JsonWriter, ReserveKeepsTheTextWrittenSoFar) {
  for (size_t room : {size_t{16}, kPooledTextBytes / 2, kPooledTextBytes * 8}) {
    JsonWriter w;
    w.begin_object().key("a").string("x\ny");
    w.reserve(room);
    EXPECT_GE(w.text().capacity(), room);
    w.key("b").begin_array().uint(1).end_array().end_object();
    EXPECT_EQ(w.text(), R"({"a":"x\ny","b":[1]})") << room;
  }
}

TEST(JsonWriter, DoublesInShortestRoundTripForm) {
  struct Case {
    double value;
    const char* text;
  } cases[] = {
      {1.0, "1.0"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {-2.5, "-2.5"},
      {0.1, "0.1"},
      {0.00001, "0.00001"},
      {0.000001, "1e-6"},
      {1.5e-7, "1.5e-7"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e16"},
      {123456789012345680000.0, "1.2345678901234568e20"},
      {1e300, "1e300"},
      {5e-324, "5e-324"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e308"},
      {std::numeric_limits<double>::quiet_NaN(), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
  };
  for (const auto& c : cases) {
    std::string text = format_json_double(c.value);
    EXPECT_EQ(text, c.text);
    if (text != "null") {
      EXPECT_EQ(std::strtod(text.c_str(), nullptr), c.value) << text;
    }
  }
}

TEST(JsonWriter, CompactKeepsWrittenOrderAndPrettyIndentsByTwo) {
  JsonWriter w;
  w.begin_object().key("z").uint(9007199254740991u).key("a").begin_array().string("x").sint(-3).null().end_array();
  w.key("e").begin_object().end_object().key("f").boolean(false).end_object();
  EXPECT_EQ(w.text(), R"({"z":9007199254740991,"a":["x",-3,null],"e":{},"f":false})");

  JsonWriter p(2);
  p.begin_object().key("b").uint(1).key("list").begin_array().string("x").begin_object().key("k").null().end_object();
  p.end_array().key("empty").begin_array().end_array().end_object();
  EXPECT_EQ(p.text(),
            "{\n  \"b\": 1,\n  \"list\": [\n    \"x\",\n    {\n      \"k\": null\n    }\n  ],\n"
            "  \"empty\": []\n}");

  nlohmann::ordered_json ordered;
  ordered["z"] = 1;
  ordered["a"] = nlohmann::ordered_json::array({1.5, "s"});
  EXPECT_EQ(compact_json(ordered), R"({"z":1,"a":[1.5,"s"]})");
  EXPECT_EQ(pretty_json(ordered), "{\n  \"z\": 1,\n  \"a\": [\n    1.5,\n    \"s\"\n  ]\n}");
  // A plain json value writes its members in key order, and nests inside a writer at its depth.
  JsonWriter nested(2);
  nested.begin_array().value(nlohmann::json{{"b", 1}, {"a", {}}}).end_array();
  EXPECT_EQ(nested.text(), "[\n  {\n    \"a\": null,\n    \"b\": 1\n  }\n]");
}

}  // namespace
}  // namespace scrivlane::base
