/*
 * Admits threads in ticket order: wait_turn blocks until now_serving_ reaches the caller's number,
 * and release moves it on.
 */
#include "bridge/bridge_turnstile.h"

namespace scrivlane::bridge {

uint64_t BridgeTurnstile::take_ticket() {
  std::lock_guard lock(mu_);
  return next_ticket_++;
}

void BridgeTurnstile::wait_turn(uint64_t ticket) {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return now_serving_ == ticket; });
}

void BridgeTurnstile::release(uint64_t ticket) {
  {
    std::lock_guard lock(mu_);
    if (ticket == now_serving_) {
      // With 0 being served and 1 and 2 released early, releasing 0 moves the turn straight to 3.
      ++now_serving_;
      while (released_early_.erase(now_serving_) == 1) ++now_serving_;
    } else {
      released_early_.insert(ticket);
    }
  }
  // One waiter at most can go on, and notify_one might wake a different one.
  cv_.notify_all();
}

}  // namespace scrivlane::bridge
