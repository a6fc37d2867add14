/*
 * Reads the installed clock and turns milliseconds or day numbers into UTC text with integer
 * arithmetic. An atomic pointer names the clock in force; guards swap it and put the old one back,
 * so nested guards must end in reverse order.
 */
#include "base/time.h"

#include <chrono>

#include <fmt/format.h>

namespace scrivlane::base {

namespace {

const SystemClock g_system_clock;
std::atomic<const Clock*> g_clock{&g_system_clock};

// Rounds toward minus infinity, where plain division truncates toward zero: -1 over 1000 gives -1,
// not 0, which keeps remainders non-negative before 1970.
int64_t floor_div(int64_t a, int64_t b) {
  int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

}  // namespace

int64_t SystemClock::now_unix_ms() const {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

int64_t MonotonicClock::now_unix_ms() const {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

const Clock& monotonic_clock() {
  static const MonotonicClock clock;
  return clock;
}

int64_t now_unix_ms() { return g_clock.load(std::memory_order_acquire)->now_unix_ms(); }

ScopedClock::ScopedClock(const Clock& clock) : previous_(g_clock.exchange(&clock)) {}

ScopedClock::~ScopedClock() { g_clock.store(previous_); }

CivilDate civil_from_days(int64_t days) {
  // Eras of 400 years counted from 0000-03-01, so that the leap day ends each year.
  int64_t z = days + 719468;
  int64_t era = floor_div(z, 146097);
  int64_t doe = z - era * 146097;
  // The corrections remove leap days before the division. On an era's last day, 146096, this gives
  // (146096 - 100 + 4 - 1) / 365 = 399; without the last term it would be 400, a year too far.
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t year = yoe + era * 400;
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  int64_t mp = (5 * doy + 2) / 153;
  int64_t day = doy - (153 * mp + 2) / 5 + 1;
  int64_t month = mp < 10 ? mp + 3 : mp - 9;
  // January and February close a year that began in March, so they belong to the next calendar
  // year.
  if (month <= 2) ++year;
  return CivilDate{year, static_cast<int>(month), static_cast<int>(day)};
}

std::string format_civil_date(int64_t days) {
  const CivilDate d = civil_from_days(days);
  return fmt::format("{:04}-{:02}-{:02}", d.year, d.month, d.day);
}

std::string format_rfc3339_utc(int64_t unix_ms) {
  int64_t secs = floor_div(unix_ms, 1000);
  int64_t days = floor_div(secs, 86400);
  int64_t rem = secs - days * 86400;
  const CivilDate d = civil_from_days(days);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", d.year, d.month, d.day, rem / 3600, rem % 3600 / 60,
                     rem % 60);
}

std::string now_utc_timestamp() {
  int64_t ms = now_unix_ms();
  return format_rfc3339_utc(ms < 0 ? 0 : ms);
}

}  // namespace scrivlane::base
