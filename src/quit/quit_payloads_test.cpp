/*
 * Pins the quit payload readers to exact values and exact error texts, in the object form and the
 * positional array form. Each test first reads accepted values and then walks a table of refused
 * ones, naming the JSON of a row that fails.
 */
#include "quit/quit_payloads.h"

#include <gtest/gtest.h>

namespace scrivlane::quit {
namespace {

using nlohmann::json;

TEST(QuitPayloads, GenerationReadsBothFormsAndRefusesWithItsTexts) {
  EXPECT_EQ(read_quit_generation_payload(json{{"generation", 1}}), (QuitGenerationPayload{1}));
  // The largest generation, 2^53-1, is accepted; the table below refuses the very next integer.
  EXPECT_EQ(read_quit_generation_payload(json::parse("[9007199254740991]")), (QuitGenerationPayload{9007199254740991}));
  // Three checks refuse here, each with its own text: the range check for 0 and 2^53, the integer
  // read for -1, 1.0 and "1", and the record reader for a wrong shape. The value 1.0 is refused by
  // its type although it is a whole number.
  const std::vector<std::pair<json, std::string>> refused = {
      {json{{"generation", 0}}, "quit generation must be a positive safe integer"},
      {json::parse("[9007199254740992]"), "quit generation must be a positive safe integer"},
      {json{{"generation", -1}}, "invalid value: integer `-1`, expected u64"},
      {json::parse(R"({"generation":1.0})"), "invalid type: floating point `1.0`, expected u64"},
      {json{{"generation", "1"}}, "invalid type: string \"1\", expected u64"},
      {json::array(), "invalid length 0, expected struct QuitGenerationPayload with 1 element"},
      {json::parse("[1, 2]"), "invalid length 2, expected fewer elements in array"},
      {json{{"generation", 1}, {"extra", 2}}, "unknown field `extra`, expected `generation`"},
      {json::object(), "missing field `generation`"},
      {json("1"), "invalid type: string \"1\", expected struct QuitGenerationPayload"},
  };
  for (const auto& [value, text] : refused) {
    auto read = read_quit_generation_payload(value);
    // Stops the test here, since error() may only be read from a result that holds no value.
    ASSERT_FALSE(read.has_value()) << value.dump();
    EXPECT_EQ(read.error().text(), text) << value.dump();
  }
}

TEST(QuitPayloads, CompleteReadsBothAuthoritiesInBothFormsAndRefusesWithItsTexts) {
  const QuitAuthority transition{QuitAuthority::Transition{{"1:a", 4}}};
  const QuitAuthority emergency{QuitAuthority::Emergency{7}};
  // The array form nests: in [["transition",["1:a",4]]] the outer array is the payload, the next
  // holds the tag and its member, and the innermost is the operation. The forms also mix, as in
  // the last row.
  const std::vector<std::pair<json, QuitAuthority>> read = {
      {json::parse(R"({"authority":{"kind":"transition","operation":{"clientRun":"1:a","sequence":4}}})"), transition},
      {json::parse(R"([["transition",["1:a",4]]])"), transition},
      {json::parse(R"({"authority":{"kind":"emergency","generation":7}})"), emergency},
      {json::parse(R"({"authority":["emergency",7]})"), emergency},
  };
  for (const auto& [value, authority] : read) {
    EXPECT_EQ(read_quit_complete_payload(value), (QuitCompletePayload{authority})) << value.dump();
  }
  // The length reported for an authority array leaves out the tag: ["emergency"] counts as 0 and
  // ["emergency",7,8] as 2. The last two rows show that the text of a nested operation reader
  // comes through unchanged.
  const std::vector<std::pair<std::string, std::string>> refused = {
      {R"([])", "invalid length 0, expected struct QuitCompletePayload with 1 element"},
      {R"([["emergency",7],1])", "invalid length 2, expected fewer elements in array"},
      {R"({"authority":["emergency",7],"more":1})", "unknown field `more`, expected `authority`"},
      {R"(7)", "invalid type: integer `7`, expected struct QuitCompletePayload"},
      {R"({"authority":7})", "invalid type: integer `7`, expected internally tagged enum QuitAuthority"},
      {R"({"authority":{"kind":"reload","generation":1}})",
       "unknown variant `reload`, expected `transition` or `emergency`"},
      {R"({"authority":["emergency"]})",
       "invalid length 0, expected struct variant QuitAuthority::Emergency with 1 element"},
      {R"({"authority":["transition"]})",
       "invalid length 0, expected struct variant QuitAuthority::Transition with 1 element"},
      {R"({"authority":["emergency",7,8]})", "invalid length 2, expected 1 element in sequence"},
      {R"({"authority":{"kind":"emergency","generation":0}})", "quit generation must be a positive safe integer"},
      {R"({"authority":{"kind":"emergency","generation":7,"operation":1}})",
       "unknown field `operation`, expected `generation`"},
      {R"({"authority":["transition",["1:a"]]})", "invalid length 1, expected struct OperationId with 2 elements"},
      {R"({"authority":["transition",{"clientRun":"1:a","sequence":0}]})", "value must be in 1..=9007199254740991"},
      {R"({"authority":["transition",{"clientRun":"","sequence":1}]})", "client run id must be a non-empty string"},
  };
  for (const auto& [text, reason] : refused) {
    auto got = read_quit_complete_payload(json::parse(text));
    ASSERT_FALSE(got.has_value()) << text;
    EXPECT_EQ(got.error().text(), reason) << text;
  }
}

}  // namespace
}  // namespace scrivlane::quit
