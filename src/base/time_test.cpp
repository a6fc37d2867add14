/*
 * Checks date and time texts where the arithmetic turns: either side of 1970, leap days, century
 * years and years outside four digits. The clock tests install a manual clock through a guard,
 * whose end restores the process-wide clock for whatever runs next.
 */
#include "base/time.h"

#include <gtest/gtest.h>

namespace scrivlane::base {
namespace {

TEST(Rfc3339, WholeSecondsInUtc) {
  struct Case {
    int64_t ms;
    const char* text;
  } cases[] = {
      {0, "1970-01-01T00:00:00Z"},
      {999, "1970-01-01T00:00:00Z"},            // milliseconds dropped
      {-1, "1969-12-31T23:59:59Z"},             // rounds toward the past
      {951782400000, "2000-02-29T00:00:00Z"},   // leap day of a century leap year
      {4107542399000, "2100-02-28T23:59:59Z"},  // 2100 is not a leap year
      {4107542400000, "2100-03-01T00:00:00Z"},
      {1798126368123, "2026-12-24T15:32:48Z"},
      {253402300799999, "9999-12-31T23:59:59Z"},
  };
  for (const Case& c : cases) EXPECT_EQ(format_rfc3339_utc(c.ms), c.text) << c.ms;
}

TEST(Clock, ScopedClockFixesTimeAndRestores) {
  int64_t before = now_unix_ms();
  {
    // Declared before the guard so that it is destroyed after it; the process-wide pointer then
    // never names a dead clock.
    ManualClock clock(1000);
    ScopedClock scoped(clock);
    EXPECT_EQ(now_unix_ms(), 1000);
    clock.advance(500);
    EXPECT_EQ(now_unix_ms(), 1500);
  }
  EXPECT_GE(now_unix_ms(), before);
}

TEST(Clock, MonotonicClockIgnoresTheInstalledWallClock) {
  ManualClock fixed(5);
  ScopedClock scoped(fixed);
  const Clock& clock = monotonic_clock();
  // Equal addresses show that both calls return the one shared instance.
  EXPECT_EQ(&clock, &monotonic_clock());
  int64_t first = clock.now_unix_ms();
  int64_t second = clock.now_unix_ms();
  EXPECT_LE(first, second);
  EXPECT_NE(first, 5);
}

TEST(Clock, RecordTimestampReadsTheClockAndNeverGoesBefore1970) {
  ManualClock clock(1798126368999);
  ScopedClock scoped(clock);
  EXPECT_EQ(now_utc_timestamp(), "2026-12-24T15:32:48Z");
  // One day before 1970, which the record timestamp raises to the epoch.
  clock.set(-86400000);
  EXPECT_EQ(now_utc_timestamp(), "1970-01-01T00:00:00Z");
}

}  // namespace
}  // namespace scrivlane::base

namespace scrivlane::base {
namespace {

TEST(CivilDate, DayNumbersFarBothWays) {
  // Day -719528 opens year 0. The day before falls in year -1, whose minus sign takes one of the
  // four padded places.
  const std::pair<int64_t, std::string> cases[] = {
      {0, "1970-01-01"},       {-1, "1969-12-31"},       {59, "1970-03-01"},
      {11016, "2000-02-29"},   {-719528, "0000-01-01"},  {-719529, "-001-12-31"},
      {2932896, "9999-12-31"}, {2932897, "10000-01-01"}, {100000000000, "273792670-09-13"},
  };
  for (const auto& [days, text] : cases) EXPECT_EQ(format_civil_date(days), text) << days;
  EXPECT_EQ(civil_from_days(-1), (CivilDate{1969, 12, 31}));
}

}  // namespace
}  // namespace scrivlane::base
