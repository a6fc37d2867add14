// Wall-clock time as milliseconds since the Unix epoch, its RFC 3339 text, and the clock seam
// through which tests fix the time.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

namespace scrivlane::base {

// A source of wall-clock time.
class Clock {
 public:
  virtual ~Clock() = default;
  // Milliseconds since 1970-01-01T00:00:00Z (negative before it).
  virtual int64_t now_unix_ms() const = 0;
};

// The system's real-time clock.
class SystemClock final : public Clock {
 public:
  int64_t now_unix_ms() const override;
};

// The system's monotonic clock (CLOCK_MONOTONIC: it never steps back with the wall clock and stops
// while the machine sleeps), in milliseconds from an arbitrary start. Measures intervals and
// deadlines; never a time of day.
class MonotonicClock final : public Clock {
 public:
  int64_t now_unix_ms() const override;
};

// One monotonic clock for the whole process.
const Clock& monotonic_clock();

// A clock that says what the test sets. Safe to read and set from any thread.
class ManualClock final : public Clock {
 public:
  explicit ManualClock(int64_t unix_ms = 0) : ms_(unix_ms) {}
  int64_t now_unix_ms() const override { return ms_.load(); }
  void set(int64_t unix_ms) { ms_.store(unix_ms); }
  void advance(int64_t ms) { ms_.fetch_add(ms); }

 private:
  std::atomic<int64_t> ms_;
};

// The time of the process-wide clock: the system clock unless a test installed another.
int64_t now_unix_ms();

// Installs `clock` as the process-wide clock for its lifetime, then restores the previous one.
// The clock must outlive the guard.
class ScopedClock {
 public:
  explicit ScopedClock(const Clock& clock);
  ~ScopedClock();
  ScopedClock(const ScopedClock&) = delete;
  ScopedClock& operator=(const ScopedClock&) = delete;

 private:
  const Clock* previous_;
};

// A date of the proleptic Gregorian calendar.
struct CivilDate {
  int64_t year;
  int month;  // 1 to 12
  int day;    // 1 to 31
  friend bool operator==(const CivilDate&, const CivilDate&) = default;
};

// The date `days` days after 1970-01-01 (day -1 is 1969-12-31). Exact for every day number whose
// year fits in 64 bits.
CivilDate civil_from_days(int64_t days);
// "YYYY-MM-DD" of civil_from_days: the year padded with zeros to at least four characters (a minus
// sign counting as one), month and day to two digits.
std::string format_civil_date(int64_t days);

// RFC 3339 in UTC with whole seconds (milliseconds dropped, rounding toward the past) and "Z",
// e.g. "2026-12-21T15:32:48Z". Years outside 0000..9999 are written with as many digits as they
// need (and a leading "-" before year 0).
std::string format_rfc3339_utc(int64_t unix_ms);

// The time member of material and discussion records: format_rfc3339_utc of now_unix_ms(), with a
// clock earlier than 1970 read as 1970-01-01T00:00:00Z.
std::string now_utc_timestamp();

}  // namespace scrivlane::base
