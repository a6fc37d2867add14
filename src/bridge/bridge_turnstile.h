// Serialises the requests that change things: each takes a ticket when its head has passed the
// checks, and their handler calls run one at a time in ticket order.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <set>

namespace scrivlane::bridge {

class BridgeTurnstile {
 public:
  // The next ticket (0, 1, 2, …).
  uint64_t take_ticket();

  // Waits, without a time limit, until `ticket` is being served.
  void wait_turn(uint64_t ticket);

  // Releases `ticket`: when it is being served, the turn passes to the next ticket not released
  // already; a ticket released before its turn is remembered and skipped when its turn comes.
  // Wakes every waiter. Each ticket is released exactly once.
  void release(uint64_t ticket);

 private:
  // mu_ guards all three; it is held only for these short updates and while waiting on cv_.
  std::mutex mu_;
  std::condition_variable cv_;
  uint64_t next_ticket_ = 0;
  uint64_t now_serving_ = 0;
  std::set<uint64_t> released_early_;
};

}  // namespace scrivlane::bridge
