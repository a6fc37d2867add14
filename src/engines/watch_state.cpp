#include "engines/watch_state.h"

#include <chrono>

#include "base/time.h"

namespace scrivlane::engines {

namespace {

class MonotonicWaitClock final : public WaitClock {
 public:
  int64_t now_ms() const override { return base::monotonic_clock().now_unix_ms(); }
  void wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, int64_t deadline_ms) const override {
    // The condition variable waits on the steady clock, which is CLOCK_MONOTONIC as well.
    int64_t left = deadline_ms - now_ms();
    if (left <= 0) return;
    cv.wait_for(lock, std::chrono::milliseconds(left));
  }
};

}  // namespace

const WaitClock& monotonic_wait_clock() {
  static const MonotonicWaitClock clock;
  return clock;
}

WatchState::WatchState(const WaitClock& clock) : clock_(clock) { watch_.last_output_ms = clock_.now_ms(); }

void WatchState::close() {
  {
    std::lock_guard held(mu_);
    watch_.closed = true;
  }
  cv_.notify_all();
}

bool WatchState::turn_in_flight() const {
  std::lock_guard held(mu_);
  return watch_.turn_in_flight;
}

bool WatchState::closed() const {
  std::lock_guard held(mu_);
  return watch_.closed;
}

uint64_t WatchState::silent_seconds() const {
  auto held = lock();
  return silent_seconds(held);
}

uint64_t WatchState::silent_seconds(const std::unique_lock<std::mutex>&) const {
  int64_t now = clock_.now_ms();
  if (watch_.last_output_ms >= now) return 0;
  return static_cast<uint64_t>(now - watch_.last_output_ms) / 1000;
}

void WatchState::note_output() {
  // No wake-up: output only moves the deadline later, and a watchdog that wakes at the old one
  // reads the new last output and sleeps again. Waking it for every line would cost a switch to
  // its thread per line.
  std::lock_guard held(mu_);
  watch_.last_output_ms = clock_.now_ms();
}

void WatchState::note_turn_sent() {
  {
    std::lock_guard held(mu_);
    watch_.turn_in_flight = true;
    watch_.last_output_ms = clock_.now_ms();
  }
  cv_.notify_all();
}

void WatchState::note_turn_ended() {
  std::lock_guard held(mu_);
  watch_.turn_in_flight = false;
}

void WatchState::wait_for(std::unique_lock<std::mutex>& lock, int64_t timeout_ms) {
  clock_.wait_until(lock, cv_, clock_.now_ms() + timeout_ms);
}

}  // namespace scrivlane::engines
