// The silence clock of one engine: when it last printed output, whether a writer turn is being
// answered, and whether the watch is over; the watchdog sleeps on its condition variable.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace scrivlane::engines {

// A monotonic time source that can also wait. The watchdog's timed waits go through it, so that a
// test clock decides both what time it is and when a timed wait runs out.
class WaitClock {
 public:
  virtual ~WaitClock() = default;
  // Milliseconds from an arbitrary start; never steps back.
  virtual int64_t now_ms() const = 0;
  // With `lock` held on entry and on return: blocks until `cv` is notified or the clock reaches
  // `deadline_ms`, whichever comes first. May return early; callers check their condition again.
  virtual void wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                          int64_t deadline_ms) const = 0;
};

// The process's monotonic clock (base::monotonic_clock(), CLOCK_MONOTONIC, which stops while the
// machine sleeps); its waits are the condition variable's own timed waits on the same clock.
const WaitClock& monotonic_wait_clock();

// One per engine, shared by the turn runner, the turn writer and the watchdog. Its lock is
// innermost (nothing is taken inside it) and cannot be poisoned: a holder never runs code that
// may throw.
class WatchState {
 public:
  // `last_output` starts at the clock's now (the launch time).
  explicit WatchState(const WaitClock& clock = monotonic_wait_clock());

  struct Watch {
    int64_t last_output_ms = 0;
    bool turn_in_flight = false;
    bool closed = false;
  };

  // Sets `closed` and wakes every waiter. `closed` never goes back to false.
  void close();
  // Closes the watch on behalf of the turn runner when it ends.
  void wake() { close(); }
  bool turn_in_flight() const;
  bool closed() const;
  // The whole seconds since `last_output`; 0 when `last_output` is not earlier than now.
  uint64_t silent_seconds() const;

  // An output line was read: `last_output` := now. Waiters are not woken (a later last output
  // only postpones their deadline).
  void note_output();
  // A writer turn was sent: `turn_in_flight` set and `last_output` := now, waiters woken.
  void note_turn_sent();
  // The turn ended ("turn" or "closed" event): `turn_in_flight` cleared.
  void note_turn_ended();

  // For the watchdog's loop: the lock, the flags it guards, and a wait of at most `timeout_ms`
  // that any change above ends early (the lock is released while waiting).
  std::unique_lock<std::mutex> lock() const { return std::unique_lock(mu_); }
  Watch& watch(std::unique_lock<std::mutex>&) { return watch_; }
  // silent_seconds with the lock already held.
  uint64_t silent_seconds(const std::unique_lock<std::mutex>&) const;
  void wait_for(std::unique_lock<std::mutex>& lock, int64_t timeout_ms);
  const WaitClock& clock() const { return clock_; }

 private:
  const WaitClock& clock_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  Watch watch_;
};

}  // namespace scrivlane::engines
