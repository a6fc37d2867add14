#include "base/error.h"

#include <gtest/gtest.h>

namespace scrivlane::base {
namespace {

TEST(ErrorTest, RvTextSplitsIntoCodeAndDetail) {
  Error e = Error::rv("write-failed", "/a at rename: boom");
  EXPECT_EQ(e.text(), "rv:write-failed /a at rename: boom");
  EXPECT_EQ(e.rv_code(), "write-failed");
  EXPECT_EQ(e.rv_detail(), "/a at rename: boom");
  EXPECT_TRUE(e.has_code("write-failed"));
  EXPECT_FALSE(e.has_code("write"));
  EXPECT_EQ(Error::rv("unknown-node").text(), "rv:unknown-node");
  EXPECT_FALSE(Error("state lock poisoned").is_rv());
}

// Reading a text and writing it back gives the same bytes, and the parts land where a family edge
// looks for them.
TEST(ErrorTest, ReadTextsKeepTheirBytes) {
  struct Case {
    std::string text;
    bool rv;
    std::string code;
    std::string detail;
  };
  const Case cases[] = {
      {"rv:write-failed /a at rename: boom", true, "write-failed", "/a at rename: boom"},
      {"rv:stale-document", true, "stale-document", ""},
      {"rv:x ", true, "x", ""},          // a blank with nothing after it
      {"rv:x  two", true, "x", " two"},  // only the first blank separates
      {"rv:", true, "", ""},
      {"rv: detail", true, "", "detail"},
      {"state lock poisoned", false, "", ""},
      {"missing field `session`", false, "", ""},
      {"RV:upper", false, "", ""},
      {"", false, "", ""},
  };
  for (const Case& c : cases) {
    Error e(c.text);
    EXPECT_EQ(e.text(), c.text);
    EXPECT_EQ(e.is_rv(), c.rv) << c.text;
    EXPECT_EQ(e.rv_code(), c.code) << c.text;
    EXPECT_EQ(e.rv_detail(), c.detail) << c.text;
    if (c.rv && !c.code.empty() && !c.detail.empty()) {
      EXPECT_EQ(e, Error::rv(c.code, c.detail)) << c.text;
    }
  }
  EXPECT_EQ(Error("rv:stale-document"), Error::rv("stale-document"));
  EXPECT_NE(Error("rv:x "), Error::rv("x"));  // the texts differ, so the errors do
  EXPECT_EQ(Error::rv("x", "").text(), "rv:x");
}

}  // namespace
}  // namespace scrivlane::base
