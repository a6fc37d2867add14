/*
 * Checks the diary mostly from end to end: journal lines go through the fold, the report and the
 * JSON writer, and the text is compared with a string assembled by the helpers here. Because whole
 * strings are compared, member order and spacing are tested along with the numbers. The span
 * merging is also tested directly, without journal lines.
 */
#include "journal/diary.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace scrivlane::journal {
namespace {

// Each character of `eight` is the digit of one counter, in the order of `names`: "03020000" means
// movedSelf 3 and pastedAi 2. It needs at least eight characters and cannot express a count above
// 9, which is why the capture case spells out its JSON.
std::string added(std::string_view eight) {
  const char* names[] = {"typedSelf",   "movedSelf",       "dictatedSelf",   "pastedAi",
                         "pastedHuman", "pastedReference", "pastedExternal", "unknown"};
  std::string out = "{";
  for (int i = 0; i < 8; ++i) out += std::string(i ? "," : "") + "\"" + names[i] + "\":" + eight[i];
  return out + "}";
}

// Starts from an empty tally on every call, so cases do not affect each other. The offset is set
// before the first line because folding already uses it.
std::string diary_of(const std::vector<std::string>& lines, int32_t tz = 0) {
  DiaryAccumulator tally;
  tally.tz_offset_minutes = tz;
  for (const std::string& line : lines) diary_accumulate_line(tally, line);
  return diary_report_to_json(diary_days(tally));
}

// `first` and `last` are UTC milliseconds, while `date` is the local day, so the two may disagree
// when an offset is in play.
std::string day(std::string date, std::string_view counts, uint64_t deleted, uint64_t first, uint64_t last,
                uint64_t sessions) {
  return "{\"date\":\"" + date + "\",\"added\":" + added(counts) + ",\"deleted\":" + std::to_string(deleted) +
         ",\"firstTs\":" + std::to_string(first) + ",\"lastTs\":" + std::to_string(last) +
         ",\"sessions\":" + std::to_string(sessions) + "}";
}

std::string report(std::vector<std::string> days, uint64_t lines, uint64_t bad) {
  std::string out = "{\"days\":[";
  for (size_t i = 0; i < days.size(); ++i) out += (i ? "," : "") + days[i];
  return out + "],\"lines\":" + std::to_string(lines) + ",\"badLines\":" + std::to_string(bad) + "}";
}

// With the defaults one line replaces two characters by three, hence "30000000" and 2 deleted in
// many expectations. `changes` is inserted as raw JSON, so a case can pass a malformed value such
// as {}.
std::string input(uint64_t ts, std::string src = "typed-self",
                  std::string changes = R"([{"from":0,"to":2,"insert":"abc"}])", std::string ev = "input") {
  return R"({"ev":")" + ev + R"(","node":"A","ts":)" + std::to_string(ts) + R"(,"src":")" + src + R"(","changes":)" +
         changes + "}";
}

TEST(DiaryTest, LinesThatCountAndLinesThatDoNot) {
  const uint64_t t = 1700000000000;  // 2023-11-14T22:13:20Z
  struct Case {
    const char* name;
    std::vector<std::string> lines;
    std::string expected;
  };
  // The last two arguments of `report` are counted lines and bad lines. Blank lines give 0, 0,
  // while lines that are not UTF-8 count in both. A bad line may still add text: the paste whose
  // runs cover 2 of 5 characters gives 1, 1 and keeps all 5 under pastedHuman. In the capture case
  // 67108864 is accepted and 67108865 is not, so the limit itself is allowed.
  const Case cases[] = {
      {"no lines", {}, report({}, 0, 0)},
      {"blank and white space", {"", "  ", "\u3000"}, report({}, 0, 0)},
      {"not UTF-8, also blank", {"\xff", " \xc3"}, report({}, 2, 2)},
      {"reclass and lines without changes",
       {R"({"ev":"reclass","node":"A","ts":1})", R"({"ev":"structural-undo","node":"A","ts":1})",
        R"({"ev":"verb","node":"A","ts":1})"},
       report({}, 3, 0)},
      {"no event, no ev", {"[", R"({"node":"A","ts":1})"}, report({}, 2, 2)},
      {"input", {input(t)}, report({day("2023-11-14", "30000000", 2, t, t, 1)}, 1, 0)},
      {"dictated input", {input(t, "dictated-self")}, report({day("2023-11-14", "00300000", 2, t, t, 1)}, 1, 0)},
      {"a verb or delete with src counts unknown",
       {input(t, "typed-self", R"([{"from":0,"to":0,"insert":"ab"}])", "verb"),
        input(t, "typed-self", R"([{"from":0,"to":1,"insert":"c"}])", "delete")},
       report({day("2023-11-14", "00000003", 1, t, t, 1)}, 2, 0)},
      {"correct counts activity only",
       {input(t, "typed-self", R"([{"from":0,"to":2,"insert":"abc"}])", "correct")},
       report({day("2023-11-14", "00000000", 0, t, t, 1)}, 1, 0)},
      {"capture at the offset limit and past it",
       {R"({"ev":"capture","node":"A","ts":1700000000000,"src":"pasted-ai","chars":67108864})",
        R"({"ev":"capture","node":"A","ts":1700000000000,"src":"pasted-ai","chars":67108865})",
        R"({"ev":"capture","node":"A","ts":1700000000000,"src":"pasted-ai"})"},
       report({"{\"date\":\"2023-11-14\",\"added\":{\"typedSelf\":0,\"movedSelf\":0,\"dictatedSelf\":0,\"pastedAi\":"
               "67108864,\"pastedHuman\":0,\"pastedReference\":0,\"pastedExternal\":0,\"unknown\":0},\"deleted\":0,"
               "\"firstTs\":1700000000000,\"lastTs\":1700000000000,\"sessions\":1}"},
              3, 2)},
      {"a bad change spoils the line",
       {input(t, "typed-self", R"([{"from":0,"to":1},{"from":3,"to":2}])"),
        input(t, "typed-self", R"([{"from":0,"to":67108865}])"), input(t, "typed-self", R"({})")},
       report({}, 3, 3)},
      {"paste split over its runs",
       {R"({"ev":"paste","node":"A","ts":1700000000000,"src":"pasted-human","changes":[{"from":0,"to":0,"insert":"abcde"}],"runs":[{"len":2,"tag":"pasted-ai"},{"len":3,"tag":"moved-self"}]})"},
       report({day("2023-11-14", "03020000", 0, t, t, 1)}, 1, 0)},
      {"paste whose runs do not add up",
       {R"({"ev":"paste","node":"A","ts":1700000000000,"src":"pasted-human","changes":[{"from":0,"to":0,"insert":"abcde"}],"runs":[{"len":2,"tag":"pasted-ai"}]})"},
       report({day("2023-11-14", "00005000", 0, t, t, 1)}, 1, 1)},
      {"ts missing, negative, past 2^63-1",
       {R"({"ev":"input","node":"A","changes":[]})", R"({"ev":"input","node":"A","ts":-1,"changes":[]})",
        R"({"ev":"input","node":"A","ts":9223372036854775808,"changes":[]})"},
       report({}, 3, 3)},
  };
  // EXPECT lets the remaining cases run after a failure, and the name tells which one failed.
  for (const Case& c : cases) EXPECT_EQ(diary_of(c.lines), c.expected) << c.name;
}

TEST(DiaryTest, LocalDaysAndTheirDates) {
  // Taking away 22:13:20 leaves midnight UTC of 2023-11-14, to which 16:30 is added.
  const uint64_t t = 1700000000000 - 22 * 3600000 - 13 * 60000 - 20000 + 16 * 3600000 + 30 * 60000;  // 16:30 UTC
  // 480 minutes ahead, 16:30 becomes 00:30 of the next day; the reported times stay in UTC.
  EXPECT_EQ(diary_of({input(t)}, 480), report({day("2023-11-15", "30000000", 2, t, t, 1)}, 1, 0));
  const uint64_t half_past_midnight = t - 16 * 3600000;
  // One hour behind, 00:30 becomes 23:30 of the day before.
  EXPECT_EQ(diary_of({input(half_past_midnight)}, -60),
            report({day("2023-11-13", "30000000", 2, half_past_midnight, half_past_midnight, 1)}, 1, 0));
  // The local time is -60000 ms, which must round down to day -1; rounding toward zero would give
  // 1970-01-01.
  EXPECT_EQ(diary_of({input(0)}, -1), report({day("1969-12-31", "30000000", 2, 0, 0, 1)}, 1, 0));
  // Overflow of the local time is a bad line.
  EXPECT_EQ(diary_of({input(9223372036854775807)}, 1), report({}, 1, 1));
  // Day numbers far from 1970.
  EXPECT_EQ(diary_of({input(9223372036854775807)}, 0).substr(0, 28), "{\"days\":[{\"date\":\"292278994-");
}

// Together the time lists reach each branch of `extend_writing_sessions`. The report check at the
// end has three events of three characters each, so 9 added and 6 deleted, and its last event is
// one millisecond too late to join the first session.
TEST(DiaryTest, WritingSpans) {
  const uint64_t t = 1700000000000, g = kWritingGapMs;
  // Feeds the times in the order given, since arrival order decides which branch is taken.
  auto spans = [](std::vector<uint64_t> times) {
    DiaryDayRecord day;
    for (uint64_t x : times) extend_writing_sessions(day, x);
    return day.spans;
  };
  using Spans = std::vector<std::pair<uint64_t, uint64_t>>;
  // A gap of exactly `g` extends the span; one more millisecond starts another.
  EXPECT_EQ(spans({t, t + g, t + 2 * g + 1}), (Spans{{t, t + g}, {t + 2 * g + 1, t + 2 * g + 1}}));
  EXPECT_EQ(spans({t, t + 2 * g}), (Spans{{t, t}, {t + 2 * g, t + 2 * g}}));
  EXPECT_EQ(spans({t, t + 2 * g, t + g}), (Spans{{t, t + 2 * g}}));  // joined through the middle
  // An earlier time arriving late is inserted in front. There is no previous span to look at here,
  // so this also covers the test against the beginning of the list.
  EXPECT_EQ(spans({t + 5 * g, t}), (Spans{{t, t}, {t + 5 * g, t + 5 * g}}));
  EXPECT_EQ(spans({t + 5 * g, t + 4 * g}), (Spans{{t + 4 * g, t + 5 * g}}));                     // near the next only
  // The late time is g / 2 after the first span but 4.5 g before the second, so only the first one
  // grows.
  EXPECT_EQ(spans({t, t + 5 * g, t + g / 2}), (Spans{{t, t + g / 2}, {t + 5 * g, t + 5 * g}}));  // previous only
  // At 5 g from both neighbours the time becomes a span of its own, placed between them to keep
  // the order.
  EXPECT_EQ(spans({t, t + 10 * g, t + 5 * g}),
            (Spans{{t, t}, {t + 5 * g, t + 5 * g}, {t + 10 * g, t + 10 * g}}));  // neither
  // A time within an existing span leaves the list unchanged.
  EXPECT_EQ(spans({t, t + g, t + g / 2}), (Spans{{t, t + g}}));                  // inside

  // Two sessions in the report.
  EXPECT_EQ(diary_of({input(t), input(t + g), input(t + 2 * g + 1)}),
            report({day("2023-11-14", "90000000", 6, t, t + 2 * g + 1, 2)}, 3, 0));
}

}  // namespace
}  // namespace scrivlane::journal
