#include "base/json_probe.h"

#include <string>

#include <gtest/gtest.h>

#include "base/json_reader.h"

namespace scrivlane::base {
namespace {

TEST(JsonProbe, AnswersDifferentOnlyWhereAFullReadAgrees) {
  struct Case {
    const char* text;
    JsonProbe want;
  } cases[] = {
      {R"({"id": "d1", "anchor": "A", "turns": [)", JsonProbe::Equal},  // a prefix is enough
      {R"({"id": "d1", "anchor": "B"})", JsonProbe::Different},
      {R"({"anchor": 7})", JsonProbe::Different},  // no reader takes a number for the anchor
      {R"({"x": {"anchor": "B", "s": "}\"{"}, "anchor": "A"})", JsonProbe::Equal},  // nested ones skipped
      {R"({"x": [1, 2.5e3, true, null], "anchor":"B"})", JsonProbe::Different},
      {R"(["d1", "A", "t"])", JsonProbe::Equal},  // the array form: element 1
      {R"(["d1", "B"])", JsonProbe::Different},
      {R"({"anchor": "\u0041"})", JsonProbe::Undecided},  // escapes are left to the reader
      {R"({"anch\u006fr": "B"})", JsonProbe::Undecided},
      {R"({"id": "d1", "anch)", JsonProbe::Undecided},  // the text ends first
      {R"({"id": "d1"})", JsonProbe::Undecided},
      {"\xEF\xBB\xBF{\"anchor\": \"B\"}", JsonProbe::Undecided},
      {R"("anchor")", JsonProbe::Undecided},
      {"", JsonProbe::Undecided},
  };
  for (const Case& c : cases) EXPECT_EQ(probe_outer_string(c.text, "anchor", 1, "A"), c.want) << c.text;
}

// Values passed over before the member may nest as deep as the general reader allows; deeper ones
// are that reader's to refuse.
TEST(JsonProbe, PassesOverNestingToTheReadersLimit) {
  auto nested = [](size_t levels) {
    return "{\"x\": " + std::string(levels, '[') + std::string(levels, ']') + ", \"anchor\": \"B\"}";
  };
  EXPECT_TRUE(read_json_text(nested(kJsonDepthLimit - 1)));
  EXPECT_EQ(probe_outer_string(nested(kJsonDepthLimit - 1), "anchor", 1, "A"), JsonProbe::Different);
  EXPECT_FALSE(read_json_text(nested(kJsonDepthLimit)));
  EXPECT_EQ(probe_outer_string(nested(kJsonDepthLimit), "anchor", 1, "A"), JsonProbe::Undecided);
}

}  // namespace
}  // namespace scrivlane::base
