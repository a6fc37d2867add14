#include "base/json_writer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>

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
  EXPECT_EQ(p.text(), "{\n  \"b\": 1,\n  \"list\": [\n    \"x\",\n    {\n      \"k\": null\n    }\n  ],\n"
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
