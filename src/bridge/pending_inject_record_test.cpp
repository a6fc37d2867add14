/*
 * Checks the ledger line byte for byte, and the record built from payloads of many shapes. The
 * first test goes from fixed records to lines and parses them back; the second goes from payloads
 * to records, with the ticket and time held constant.
 */
#include "bridge/pending_inject_record.h"

#include <gtest/gtest.h>

#include "base/json_reader.h"
#include "bridge/process_run_id.h"

namespace scrivlane::bridge {
namespace {

TEST(PendingInjectRecordTest, TheLineIsCompactSortedAndKeepsTextRaw) {
  struct Case {
    PendingInjectRecord record;
    std::string line;
  };
  const std::vector<Case> cases = {
      {{"idea", "12-345", std::nullopt, "", "0", 0}, R"({"kind":"idea","run":"12-345","text":"","ticket":"0","ts":0})"},
      {{"question", "12-345", "dictated-self", "为什么\n下一行", "17", 1767225600123},
       "{\"kind\":\"question\",\"run\":\"12-345\",\"source\":\"dictated-self\",\"text\":\"为什么\\n下一行\","
       "\"ticket\":\"17\",\"ts\":1767225600123}"},
      {{"", "1-2", "", "a\"b\\c/d\t\x01\x7f", "t", 18446744073709551615ULL},
       "{\"kind\":\"\",\"run\":\"1-2\",\"source\":\"\",\"text\":\"a\\\"b\\\\c/d\\t\\u0001\x7f\",\"ticket\":\"t\","
       "\"ts\":18446744073709551615}"},
  };
  for (const auto& c : cases) {
    const std::string line = pending_inject_record_line(c.record);
    EXPECT_EQ(line, c.line);
    // Reading it back gives the record's values.
    auto value = base::parse_json(line);
    ASSERT_TRUE(value.has_value()) << line;
    EXPECT_EQ((*value)["text"], c.record.text);
    // Presence follows has_value and not emptiness: the third case has an empty source, which is
    // still written.
    EXPECT_EQ(value->contains("source"), c.record.source.has_value());
    // The third case holds the largest uint64_t, which a reader going through double would round.
    EXPECT_EQ((*value)["ts"].get<uint64_t>(), c.record.ts);
  }
}

TEST(PendingInjectRecordTest, TheClaimsRecordReadsOnlyTextMembersOfThePayload) {
  struct Case {
    nlohmann::json payload;
    std::string kind;
    std::optional<std::string> source;
    std::string text;
  };
  // An empty "kind" is kept, while a number gives "idea". The last two payloads contain the word
  // "text" but are an array and a bare string, so they yield the defaults.
  const std::vector<Case> cases = {
      {{{"text", "你好"}, {"kind", "question"}, {"source", "dictated-self"}}, "question", "dictated-self", "你好"},
      {{{"text", "a"}}, "idea", std::nullopt, "a"},
      {{{"text", 5}, {"kind", ""}, {"source", nullptr}}, "", std::nullopt, ""},
      {{{"kind", 1}, {"source", ""}}, "idea", "", ""},
      {nlohmann::json::array({"text"}), "idea", std::nullopt, ""},
      {"text", "idea", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.payload.dump());
    const PendingInjectRecord r = pending_inject_record_for("7", c.payload, 42);
    EXPECT_EQ(r.kind, c.kind);
    EXPECT_EQ(r.source, c.source);
    EXPECT_EQ(r.text, c.text);
    EXPECT_EQ(r.run, process_run_id());
    EXPECT_EQ(r.ticket, "7");
    EXPECT_EQ(r.ts, 42u);
  }
}

}  // namespace
}  // namespace scrivlane::bridge
