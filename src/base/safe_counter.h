// Process-wide numbers sent to the page: sessions, revisions, sequences, generations.
//
// Every such number is a safe integer, 1 to 2^53-1. A SafeCounter hands out 1, 2, 3, ... once
// each, in increasing order, and after 2^53-1 reports exhaustion with the text it was given
// ("runtime event sequence is exhausted"). Drawing is atomic: many threads may draw at once and
// no value is handed out twice; the order of values between threads is the order of their draws.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string_view>

#include "base/error.h"

namespace scrivlane::base {

// The largest integer sent to the page, 2^53-1.
inline constexpr uint64_t kMaxSafeInteger = 9007199254740991ULL;

class SafeCounter {
 public:
  // A counter whose first draw is 1; `exhausted_text` must outlive it (a literal).
  explicit constexpr SafeCounter(std::string_view exhausted_text) : exhausted_text_(exhausted_text) {}
  SafeCounter(const SafeCounter&) = delete;
  SafeCounter& operator=(const SafeCounter&) = delete;

  // The next number, or none once 2^53-1 has been handed out.
  std::optional<uint64_t> try_next();
  // The next number, or the exhaustion text (a plain text) once 2^53-1 has been handed out.
  Result<uint64_t> next();
  // The next number; once exhausted, 2^53-1 again. For numbers that stop rather than fail.
  uint64_t next_or_last();

  // The last number handed out: 0 before the first draw, 2^53-1 once exhausted.
  uint64_t last() const;
  std::string_view exhausted_text() const { return exhausted_text_; }

  // Tests only: the next draw hands out `next`; 0 or any value above 2^53-1 leaves the counter
  // exhausted.
  void set_next_for_testing(uint64_t next) { next_.store(next); }

 private:
  // The number the next draw hands out; 0 or above kMaxSafeInteger when exhausted.
  std::atomic<uint64_t> next_{1};
  std::string_view exhausted_text_;
};

}  // namespace scrivlane::base
