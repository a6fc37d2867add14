#include "journal/journal_event.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "base/time.h"

namespace scrivlane::journal {
namespace {

using nlohmann::json;

std::string line_of(const json& value) {
  std::string out;
  append_journal_line(out, value);
  return out;
}

TEST(JournalEventTest, CoreEventsCarryTheClockAndSortedMembers) {
  base::ManualClock clock(1700000000123);
  base::ScopedClock use(clock);
  EXPECT_EQ(line_of(make_journal_event("structural-undo", "root")),
            "{\"ev\":\"structural-undo\",\"node\":\"root\",\"ts\":1700000000123}\n");
  EXPECT_EQ(line_of(make_journal_event("export", "root", {{"to", "/d/书.md"}, {"chars", 12}})),
            "{\"chars\":12,\"ev\":\"export\",\"node\":\"root\",\"to\":\"/d/书.md\",\"ts\":1700000000123}\n");
  // A member of extra named like a built one replaces it.
  EXPECT_EQ(line_of(make_journal_event("capture", "A", {{"node", "B"}, {"ts", 5}})),
            "{\"ev\":\"capture\",\"node\":\"B\",\"ts\":5}\n");
  // Anything but an object adds nothing.
  EXPECT_EQ(line_of(make_journal_event("compile", "root", json::array({1, 2}))),
            "{\"ev\":\"compile\",\"node\":\"root\",\"ts\":1700000000123}\n");

  clock.set(-1);  // before 1970
  EXPECT_EQ(make_journal_event("compile", "root")["ts"], 0);
}

TEST(JournalEventTest, LineFormOfValues) {
  struct Case {
    json value;
    std::string line;
  };
  const Case cases[] = {
      // Keys in byte order at every depth: upper case before lower, a prefix first, non-ASCII last.
      {json::parse(R"({"b":{"z":1,"a":[{"y":0,"x":0}]},"a":2,"B":3,"ab":4,"é":5})"),
       R"({"B":3,"a":2,"ab":4,"b":{"a":[{"x":0,"y":0}],"z":1},"é":5})"},
      // Only the listed escapes; the solidus, DEL and non-ASCII text stay as they are.
      {json{{"s", std::string("q\" r\\ \b\t\n\f\r \x01\x1f / \x7f 收集箱")}},
       "{\"s\":\"q\\\" r\\\\ \\b\\t\\n\\f\\r \\u0001\\u001f / \x7f 收集箱\"}"},
      {json{{"n", -42}, {"u", 18446744073709551615ULL}, {"d", 1.5}, {"e", 1e300}},
       R"({"d":1.5,"e":1e300,"n":-42,"u":18446744073709551615})"},
      {json{{"x", std::numeric_limits<double>::quiet_NaN()}, {"y", std::numeric_limits<double>::infinity()}},
       R"({"x":null,"y":null})"},
      {json{{"t", true}, {"f", false}, {"z", nullptr}, {"o", json::object()}, {"a", json::array()}},
       R"({"a":[],"f":false,"o":{},"t":true,"z":null})"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(line_of(c.value), c.line + "\n") << c.line;
  }
}

}  // namespace
}  // namespace scrivlane::journal
