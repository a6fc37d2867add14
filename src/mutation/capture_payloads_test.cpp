/*
 * Checks the payload readers on accepted object and array forms, on the exact text of their
 * refusals, and at the upper limit of a revision. The refusals run from one table, in which small
 * adapters give the three readers a common signature.
 */
#include "mutation/capture_payloads.h"

#include <gtest/gtest.h>

namespace scrivlane::mutation {
namespace {

using base::Json;

TEST(CapturePayloads, BodyPayloadReadsObjectsAndArraysOfFourOrFive) {
  auto object = read_capture_body_payload(Json::parse(R"({"session":3,"node":"N","body":"b","revision":2})"));
  ASSERT_TRUE(object.has_value());
  // A missing member must read as none, not as 0, which is not a valid revision.
  EXPECT_EQ(object->extends, std::nullopt);
  auto with_extends =
      read_capture_body_payload(Json::parse(R"({"session":3,"node":"N","body":"b","revision":2,"extends":1})"));
  ASSERT_TRUE(with_extends.has_value());
  // The reader checks the range of extends but does not compare it with the revision.
  EXPECT_EQ(with_extends->extends, 1u);
  // The fifth element may be absent or null, with the same result.
  for (const char* text : {R"([3,"N","b",2])", R"([3,"N","b",2,null])"}) {
    auto array = read_capture_body_payload(Json::parse(text));
    ASSERT_TRUE(array.has_value()) << text;
    EXPECT_EQ(array->node, "N");
    EXPECT_EQ(array->revision, 2u);
    EXPECT_EQ(array->extends, std::nullopt);
  }
}

TEST(CapturePayloads, Refusals) {
  struct Case {
    // The readers return different payload types, so the table holds plain function pointers that
    // keep only the error. The lambdas below capture nothing and therefore convert to this type.
    base::Result<void> (*read)(const Json&);
    const char* text;
    const char* message;
  };
  auto body = [](const Json& v) -> base::Result<void> {
    auto r = read_capture_body_payload(v);
    if (!r) return std::unexpected(r.error());
    return {};
  };
  auto title = [](const Json& v) -> base::Result<void> {
    auto r = read_capture_title_payload(v);
    if (!r) return std::unexpected(r.error());
    return {};
  };
  auto text = [](const Json& v) -> base::Result<void> {
    auto r = read_capture_text_payload(v);
    if (!r) return std::unexpected(r.error());
    return {};
  };
  // The length messages differ by direction: too few elements names the struct and its full member
  // count, 5 for the body even though four suffice, while too many reports only the surplus. The
  // fifth body case has a valid revision 1 and an extends of 0, which shows that extends obeys the
  // same range.
  const std::vector<Case> cases = {
      {body, R"([3,"N","b"])", "invalid length 3, expected struct CaptureBodyPayload with 5 elements"},
      {body, R"([3,"N","b",2,1,0])", "invalid length 6, expected fewer elements in array"},
      {body, R"([3,"N","b",0])", "revision must be a positive safe integer"},
      {body, R"([3,"N","b",9007199254740992])", "revision must be a positive safe integer"},
      {body, R"([3,"N","b",1,0])", "revision must be a positive safe integer"},
      {body, R"([3,"N","b",-1])", "invalid value: integer `-1`, expected u64"},
      {body, R"([3,"N","b",1.5])", "invalid type: floating point `1.5`, expected u64"},
      {body, R"({"session":3,"node":"N","body":"b"})", "missing field `revision`"},
      {title, R"([3,"N","t"])", "invalid length 3, expected struct CaptureTitlePayload with 4 elements"},
      {title, R"({"session":3,"node":"N","title":"t","revision":1,"extends":1})",
       "unknown field `extends`, expected one of `session`, `node`, `title`, `revision`"},
      {title, R"([3,"N","t",0])", "revision must be a positive safe integer"},
      {text, R"([3,"t"])", "invalid length 2, expected struct CaptureTextPayload with 3 elements"},
      {text, R"([3,"t","k",4])", "invalid length 4, expected fewer elements in array"},
  };
  for (const Case& c : cases) {
    auto read = c.read(Json::parse(c.text));
    ASSERT_FALSE(read.has_value()) << c.text;
    // The text is compared in full, so rewording a reader's message fails here.
    EXPECT_EQ(read.error().text(), c.message) << c.text;
  }
  // The largest accepted revision, one below the 9007199254740992 refused in the table.
  auto at_limit = read_capture_title_payload(Json::parse(R"([3,"N","t",9007199254740991])"));
  ASSERT_TRUE(at_limit.has_value());
  EXPECT_EQ(at_limit->revision, 9007199254740991u);
}

}  // namespace
}  // namespace scrivlane::mutation
