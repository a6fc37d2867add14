// A WaitClock whose time the test sets; its timed waits run out when the test moves the time
// past their deadline, never by themselves.
#pragma once

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

#include "engines/watch_state.h"

namespace scrivlane::engines::testing {

class ManualWaitClock final : public WaitClock {
 public:
  explicit ManualWaitClock(int64_t ms = 0) : now_(ms) {}

  int64_t now_ms() const override { return now_.load(); }

  void wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, int64_t deadline_ms) const override {
    Waiter self{lock.mutex(), &cv};
    {
      // Registered before the time is read: an advance that misses the registration has already
      // moved the time this waiter then reads.
      std::lock_guard held(mu_);
      waiters_.push_back(self);
      ++waits_begun_;
    }
    registered_.notify_all();
    if (now_ms() < deadline_ms) cv.wait(lock);
    std::lock_guard held(mu_);
    waiters_.erase(std::find(waiters_.begin(), waiters_.end(), self));
  }

  // Moves the time and wakes every waiter, so that each checks its deadline again.
  void advance(int64_t ms) {
    now_.fetch_add(ms);
    std::vector<Waiter> waiting;
    {
      std::lock_guard held(mu_);
      waiting = waiters_;
    }
    for (const Waiter& w : waiting) {
      std::lock_guard held(*w.mutex);
      w.cv->notify_all();
    }
  }
  void set(int64_t ms) { advance(ms - now_ms()); }

  // Blocks until `count` timed waits have begun since the clock was made.
  void await_waits(uint64_t count) const {
    std::unique_lock held(mu_);
    registered_.wait(held, [&] { return waits_begun_ >= count; });
  }

 private:
  struct Waiter {
    std::mutex* mutex;
    std::condition_variable* cv;
    friend bool operator==(const Waiter&, const Waiter&) = default;
  };
  std::atomic<int64_t> now_;
  mutable std::mutex mu_;
  mutable std::condition_variable registered_;
  mutable std::vector<Waiter> waiters_;
  mutable uint64_t waits_begun_ = 0;
};

}  // namespace scrivlane::engines::testing
