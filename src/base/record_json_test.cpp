/*
 * Checks the record reader in two stages: read_record_json refusing bad text, then
 * read_record_value refusing well-formed JSON that does not fit the record. Expected errors are
 * mostly whole strings with line and column, so a slip of one byte in the offset arithmetic fails
 * a row.
 */
#include "base/record_json.h"

#include <gtest/gtest.h>

namespace scrivlane::base {
namespace {

const RecordRepeatRule kRefuseAll = [](size_t, std::string_view) { return true; };

TEST(RecordJson, RefusesRepeatsAndBadTextWithTheirPosition) {
  struct Case {
    // A view with an explicit length, so that the row with an embedded NUL keeps all 10 bytes.
    std::string_view text;
    const char* error;
  } cases[] = {
      {"{\"a\": 1,\n \"a\": 2}", "duplicate field `a` at line 2 column 4"},
      {"{\"a\": {\"b\": 1, \"b\": 2}}", "duplicate field `b` at line 1 column 18"},
      {"{\"a\": 1} x", "trailing characters at line 1 column 10"},
      {"{\"a\": 1", "EOF while parsing a value at line 1 column 7"},
      {"{\"a\": tru}", "syntax error at line 1 column 10"},
      {"\xEF\xBB\xBF{}", "syntax error at line 1 column 1"},
      {std::string_view("{\"a\": \"\0\"}", 10), "holds a NUL byte at line 1 column 8"},
      {"{\"a\": \"\xFF\"}", "syntax error at line 1 column 8"},
  };
  for (const Case& c : cases) {
    auto read = read_record_json(c.text, kRefuseAll);
    ASSERT_FALSE(read) << c.text;
    EXPECT_EQ(read.error().text(), c.error) << c.text;
  }
  // A rule may let repeats through: the last value stands, as for any other reader.
  auto lenient = read_record_json(R"({"a": 1, "a": 2})", [](size_t, std::string_view) { return false; });
  ASSERT_TRUE(lenient);
  EXPECT_EQ(lenient->value["a"], 2);
  std::string deep(600, '[');
  // The closing brackets make the text valid JSON, leaving its depth as the one reason to refuse
  // it.
  deep += std::string(600, ']');
  auto too_deep = read_record_json(deep, kRefuseAll);
  ASSERT_FALSE(too_deep);
  EXPECT_TRUE(too_deep.error().text().starts_with("nested deeper than 512 levels")) << too_deep.error().text();
}

struct Pair {
  std::string name;
  uint64_t count = 0;
};

TEST(RecordJson, TypedRefusalsNameTheMemberWhereItStands) {
  const auto record = JsonRecord<Pair>::structure("Pair", record_member_positions<Pair>({
                                                              json_member("name", &Pair::name, read_json_string),
                                                              json_member("count", &Pair::count, read_json_u64),
                                                          }));
  // A wrong value is placed at its own last byte, a missing member at the closing brace. In the
  // array form elements follow declaration order, so -1 is read as `count` and its position comes
  // from the element ends.
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {"{\"count\": 1,\n \"name\": 5}", "invalid type: integer `5`, expected a string at line 2 column 10"},
      {"{\"name\": \"x\"\n}", "missing field `count` at line 2 column 1"},
      {"[\"x\", -1]", "invalid value: integer `-1`, expected u64 at line 1 column 8"},
  };
  for (const Case& c : cases) {
    auto json = read_record_json(c.text, kRefuseAll);
    // The text must parse here, so that the refusal below comes from the typed reader.
    ASSERT_TRUE(json) << c.text;
    auto read = read_record_value(*json, record);
    ASSERT_FALSE(read) << c.text;
    EXPECT_EQ(read.error().text(), c.error) << c.text;
  }
}

}  // namespace
}  // namespace scrivlane::base
