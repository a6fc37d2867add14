#include "base/compact_json_lossy.h"

#include <gtest/gtest.h>

namespace scrivlane::base {
namespace {

TEST(CompactJsonLossy, WritesCompactlyAndReplacesInvalidUtf8) {
  const struct {
    nlohmann::json value;
    std::string text;
  } cases[] = {
      {nlohmann::json{{"b", 1}, {"a", {true, nullptr, "x"}}}, R"({"a":[true,null,"x"],"b":1})"},
      {nlohmann::json("正文 \"q\"\n"), "\"正文 \\\"q\\\"\\n\""},
      {nlohmann::json(std::string("a\xff"
                                  "b\xe6\xad")),
       "\"a\xef\xbf\xbd"
       "b\xef\xbf\xbd\""},
      {nlohmann::json{{"k\xc3", "v"}}, "{\"k\xef\xbf\xbd\":\"v\"}"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(compact_json_lossy(c.value), c.text);
    std::string out = "head:";
    append_compact_json_lossy(out, c.value);
    EXPECT_EQ(out, "head:" + c.text);
  }
}

}  // namespace
}  // namespace scrivlane::base
