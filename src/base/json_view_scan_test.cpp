/*
 * Tests the scanner first against tables of strings and numbers, then on nesting limits and the
 * owner's number rule, and last against nlohmann::json on randomly edited texts. The tables call
 * one read directly and compare the fields it fills, while the nesting and random tests go through
 * skip_value, which recurses over a whole value. The random test then reads the first member by
 * hand with a second scanner, to compare decoded text as well as the verdict.
 */
#include "base/json_view_scan.h"

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/utf.h"

namespace scrivlane::base {
namespace {

// Takes any number, so that a refusal can come only from the grammar or the depth limit.
constexpr auto kAnyNumber = [](const JsonNumber&) { return true; };

// The whole of `text` as one value, white space around it allowed.
template <int kMaxDepth = 512>
bool scans_whole(std::string_view text) {
  JsonViewScanner<kMaxDepth> s(text);
  s.skip_ws();
  if (!s.skip_value(kAnyNumber)) return false;
  // skip_value stops right after the value, so trailing white space has to go before at_end() can
  // tell "1 " (taken) from "1 x" (refused).
  s.skip_ws();
  return s.at_end();
}

TEST(JsonViewScanTest, StringsTheirTextsAndTheirRefusals) {
  struct Case {
    std::string json;
    bool ok;
    std::string text;  // when ok
    bool escaped;
    bool unicode_escaped;
    // A character beyond U+FFFF counts two, raw or escaped: "plain 中文 😀" is 6 + 2 + 1 + 2 = 11.
    uint64_t utf16_units;
  } cases[] = {
      {R"("")", true, "", false, false, 0},
      {R"("plain 中文 😀")", true, "plain 中文 😀", false, false, 11},
      {R"("q\"b\\s\/\b\f\n\r\t")", true, "q\"b\\s/\b\f\n\r\t", true, false, 11},
      {R"("\u00e9\u4E2D\ud83d\ude00\u0000")", true, "\xc3\xa9\xe4\xb8\xad\xf0\x9f\x98\x80" + std::string(1, '\0'), true,
       true, 5},
      // A backslash escaped before a "u" is no "\u" escape.
      {R"("\\u0041")", true, "\\u0041", true, false, 6},
      {R"("\ud800")", false},
      {R"("\ud800\u0041")", false},
      {R"("\ud800\n")", false},
      {R"("\udc00x")", false},
      {R"("\u12")", false},
      {R"("\u12g4")", false},
      {R"("\x")", false},
      {R"("\)", false},
      {R"("open)", false},
      {"\"a\tb\"", false},
      {std::string("\"a\0b\"", 5), false},
      {"\"\x1f\"", false},
      {"\"" + std::string(100, 'x') + "\x01" + "\"", false},
  };
  for (const Case& c : cases) {
    // A depth limit of 1 is enough, since reading a string opens no level.
    JsonViewScanner<1> s(c.json);
    JsonRawString str;
    EXPECT_EQ(s.read_string(str, true), c.ok) << c.json;
    // A refused read leaves the scanner partway and `raw` unset, so there is nothing more to
    // compare.
    if (!c.ok) continue;
    EXPECT_TRUE(s.at_end()) << c.json;
    EXPECT_EQ(json_string_text(str), c.text) << c.json;
    EXPECT_EQ(str.escaped, c.escaped) << c.json;
    EXPECT_EQ(str.unicode_escaped, c.unicode_escaped) << c.json;
    EXPECT_EQ(str.utf16_units, c.utf16_units) << c.json;
    EXPECT_EQ(str.raw, std::string_view(c.json).substr(1, c.json.size() - 2)) << c.json;
  }
}

TEST(JsonViewScanTest, NumbersByTheGrammar) {
  struct Case {
    std::string json;
    bool ok;
    std::string rest;  // what follows the number
    JsonNumber number;
  } cases[] = {
      {"0", true, "", {.magnitude = 0, .digits = 1}},
      {"7,", true, ",", {.magnitude = 7, .digits = 1}},
      {"123456789012345}", true, "}", {.magnitude = 123456789012345, .digits = 15}},
      {"1234567890123456", true, "", {.magnitude = 1234567890123456, .digits = 16}},
      {"18446744073709551615", true, "", {.magnitude = 18446744073709551615u, .digits = 20}},
      {"18446744073709551616", true, "", {.magnitude = 0, .digits = 20, .overflow = true}},
      {"99999999999999999999999", true, "", {.magnitude = 0, .digits = 23, .overflow = true}},
      {"-0", true, "", {.magnitude = 0, .digits = 1, .negative = true}},
      {"-9223372036854775808", true, "", {.magnitude = 9223372036854775808u, .digits = 19, .negative = true}},
      {"01", true, "1", {.magnitude = 0, .digits = 1}},
      {"1.5", true, "", {.magnitude = 1, .digits = 1, .fraction_or_exponent = true}},
      {"12e3", true, "", {.magnitude = 12, .digits = 2, .fraction_or_exponent = true}},
      {"-0.0E-7]", true, "]", {.magnitude = 0, .digits = 1, .negative = true, .fraction_or_exponent = true}},
      {"1E+400", true, "", {.magnitude = 1, .digits = 1, .fraction_or_exponent = true}},
      {"-", false},
      {"-x", false},
      {"1.", false},
      {"1.e3", false},
      {"1e", false},
      {"1e+", false},
  };
  for (const Case& c : cases) {
    // Alone and at the end of a longer text: the fast path reads words across the text's end.
    for (const std::string& text : {c.json, "[[[[[[[[[[" + c.json}) {
      // The ten brackets are never scanned, as the scanner starts after them; they only put bytes
      // before the number. With "7," alone the fast path has no eight bytes to load and leaves the
      // number to read_any_number; behind the brackets it loads the text's last eight bytes and
      // shifts them down.
      const size_t at = text.size() - c.json.size();
      JsonViewScanner<1> s(text, at);
      JsonNumber n;
      ASSERT_EQ(s.read_number(n), c.ok) << c.json;
      if (!c.ok) continue;
      // The number may end before the text does: "01" is read as 0 and leaves "1" for the caller
      // to refuse.
      EXPECT_EQ(std::string_view(text).substr(s.offset()), c.rest) << c.json;
      EXPECT_EQ(n.negative, c.number.negative) << c.json;
      EXPECT_EQ(n.fraction_or_exponent, c.number.fraction_or_exponent) << c.json;
      EXPECT_EQ(n.overflow, c.number.overflow) << c.json;
      EXPECT_EQ(n.digits, c.number.digits) << c.json;
      // After an overflow the magnitude has wrapped around, so its value means nothing.
      if (!n.overflow) {
        EXPECT_EQ(n.magnitude, c.number.magnitude) << c.json;
      }
    }
  }
  JsonNumber n{.magnitude = 5, .digits = 1};
  EXPECT_TRUE(n.is_u64());
  for (JsonNumber other :
       {JsonNumber{.negative = true}, JsonNumber{.fraction_or_exponent = true}, JsonNumber{.overflow = true}}) {
    EXPECT_FALSE(other.is_u64());
  }
}

TEST(JsonViewScanTest, NestingIsBoundedAndNumbersFollowTheOwnersRule) {
  auto nested = [](int levels) { return std::string(levels, '[') + std::string(levels, ']'); };
  // The innermost array is empty but still counts as a level, because the depth is raised before
  // the content is looked at.
  EXPECT_TRUE(scans_whole<64>(nested(64)));
  EXPECT_FALSE(scans_whole<64>(nested(65)));
  EXPECT_TRUE(scans_whole<3>(R"({"a":{"b":{"c":1}}})"));
  EXPECT_FALSE(scans_whole<3>(R"({"a":{"b":{"c":{}}}})"));
  EXPECT_TRUE(scans_whole<3>(R"([{"a":[]},[{}]])"));
  EXPECT_FALSE(scans_whole<3>(R"([{"a":[[]]}])"));

  // A rule that takes integers only refuses a number wherever it is nested.
  const auto integers = [](const JsonNumber& n) { return !n.fraction_or_exponent; };
  // The rule judges the form and not the value: 1e3 is refused although it equals 1000. The second
  // scanner shows that the grammar itself takes these texts.
  for (std::string_view text : {R"({"a":[1,{"b":2.5}]})", R"([1e3])", "0.1"}) {
    JsonViewScanner<8> s(text);
    EXPECT_FALSE(s.skip_value(integers)) << text;
    JsonViewScanner<8> any(text);
    EXPECT_TRUE(any.skip_value(kAnyNumber)) << text;
  }
  JsonViewScanner<8> depth_after(R"([[1],{"a":[2]}])");
  EXPECT_TRUE(depth_after.skip_value(integers));
  // Each closing bracket lowers the depth again, so a value read whole leaves it where it was. A
  // refused one may leave it raised.
  EXPECT_EQ(depth_after.depth(), 0);
}

// True when `text` may hold a number beyond the range of a double (an exponent of three digits
// or more), which the library refuses and the grammar takes.
bool may_overflow_a_double(const std::string& text) {
  // An 'e' inside a string is looked at too; a false alarm such as "e123" in a name merely skips
  // that round.
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != 'e' && text[i] != 'E') continue;
    size_t j = i + 1;
    if (j < text.size() && (text[j] == '+' || text[j] == '-')) ++j;
    size_t digits = 0;
    while (j < text.size() && text[j] >= '0' && text[j] <= '9') ++j, ++digits;
    if (digits >= 3) return true;
  }
  return false;
}

// Every text the scanner takes whole is one the library parser takes, and the other way round;
// a string's text is the library's.
TEST(JsonViewScanTest, AgreesWithTheLibraryParserOnMutatedTexts) {
  const std::vector<std::string> seeds = {
      R"({"type":"stream_event","event":{"delta":{"text":"q\"\\\/\b\f\n\r\t\u00e9\ud83d\ude00"}},"n":[0,-1,2.5e-3,true,false,null]})",
      R"( [ {"a" : "中文" , "b":[ ]}, {}, "x", 12345678901234567890, -0.0 ] )",
      R"({"k\u00e9y":"a\u4e2d\"b\ud83d\ude00","from":12,"insert":"text","to":99999999999})",
  };
  // Holds JSON's own punctuation, letters of escapes and literals, a control byte, and the three
  // bytes of one Chinese character, which are picked singly and so often break the encoding.
  const std::string alphabet = "\"{}[],: \t\n0123456789-+.eE\\/u dDfFabcntrl\x01\x7f\xe4\xb8\xad";
  // The fixed seed gives the same texts on each run, so a failure can be repeated.
  std::mt19937 rng(20261228);
  for (int round = 0; round < 20000; ++round) {
    std::string text = seeds[rng() % seeds.size()];
    const int edits = 1 + static_cast<int>(rng() % 3);
    // An empty text ends the edits, as `rng() % text.size()` would divide by zero.
    for (int e = 0; e < edits && !text.empty(); ++e) {
      const size_t at = rng() % text.size();
      switch (rng() % 3) {
        case 0:
          text.erase(at, 1);
          break;
        case 1:
          text.insert(at, 1, alphabet[rng() % alphabet.size()]);
          break;
        default:
          text[at] = alphabet[rng() % alphabet.size()];
          break;
      }
    }
    // The scanner does not look at encoding but the library refuses bad UTF-8, so such texts would
    // differ without either being wrong about the grammar.
    if (!is_valid_utf8(text) || may_overflow_a_double(text)) continue;
    // The last argument turns exceptions off: a malformed text gives a discarded value instead.
    const auto value = nlohmann::json::parse(text, nullptr, false);
    ASSERT_EQ(scans_whole(text), !value.is_discarded()) << text;
    if (value.is_discarded()) continue;
    // The first member's string value, when its name stands once in the text.
    JsonViewScanner<512> s(text);
    s.skip_ws();
    JsonRawString name, str;
    // From here the text is known to be well formed, so the reads below must succeed; the
    // `continue`s only pass over texts whose first member is absent or not a string.
    if (!value.is_object() || !s.take('{')) continue;
    s.skip_ws();
    if (s.peek() != '"') continue;
    ASSERT_TRUE(s.read_string(name)) << text;
    s.skip_ws();
    ASSERT_TRUE(s.take(':')) << text;
    s.skip_ws();
    if (s.peek() != '"') continue;
    ASSERT_TRUE(s.read_string(str)) << text;
    const std::string quoted = "\"" + std::string(name.raw) + "\"";
    // The scanner reads the first member, while the library's object holds one value per name, so
    // a repeated name could compare different members. Quoted text found elsewhere, even as a
    // value, skips the round too.
    if (text.find(quoted) != text.rfind(quoted)) continue;
    EXPECT_EQ(json_string_text(str), value.at(json_string_text(name)).get<std::string>()) << text;
  }
}

}  // namespace
}  // namespace scrivlane::base
