/*
 * Runs 64 threads through one turnstile, a third of them giving up their ticket without waiting,
 * and checks that the others enter in ticket order.
 */
#include "bridge/bridge_turnstile.h"

#include <algorithm>
#include <mutex>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "base/named_thread.h"

namespace scrivlane::bridge {
namespace {

TEST(BridgeTurnstile, TicketsReleasedEarlyAreSkippedAndTheRestEnterInOrder) {
  for (unsigned seed : {1u, 2u, 3u, 4u}) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    constexpr size_t kThreads = 64;
    BridgeTurnstile turnstile;
    std::vector<uint64_t> tickets;
    // Taken on one thread before any other starts, so tickets[i] equals i and the expected order
    // is known.
    for (size_t i = 0; i < kThreads; ++i) tickets.push_back(turnstile.take_ticket());
    std::vector<bool> early(kThreads, false);
    // 64 / 3 is 21, so 21 tickets are released early and 43 threads enter; the shuffle spreads the
    // early ones.
    for (size_t i = 0; i < kThreads / 3; ++i) early[i] = true;
    std::shuffle(early.begin(), early.end(), rng);

    std::mutex mu;
    std::vector<uint64_t> entered;
    std::vector<base::NamedThread> threads;
    // Started in a random order, so that waiting and early releases interleave.
    std::vector<size_t> order(kThreads);
    for (size_t i = 0; i < kThreads; ++i) order[i] = i;
    std::shuffle(order.begin(), order.end(), rng);
    for (size_t i : order) {
      // `i` is captured by value because the loop changes it; the rest is shared by reference and
      // outlives the threads, which are joined below.
      auto t = base::NamedThread::start("turn", [&, i] {
        if (early[i]) {
          turnstile.release(tickets[i]);
          return;
        }
        turnstile.wait_turn(tickets[i]);
        {
          std::lock_guard lock(mu);
          // Recorded before the release, while no other ticket has the turn, so the list shows the
          // true order of entry.
          entered.push_back(tickets[i]);
        }
        turnstile.release(tickets[i]);
      });
      ASSERT_TRUE(t.has_value());
      threads.push_back(std::move(*t));
    }
    for (auto& t : threads) EXPECT_FALSE(t.join().has_value());

    std::vector<uint64_t> expected;
    for (size_t i = 0; i < kThreads; ++i) {
      if (!early[i]) expected.push_back(tickets[i]);
    }
    EXPECT_EQ(entered, expected);
    // The turn has passed every ticket: the next one is served at once.
    const uint64_t next = turnstile.take_ticket();
    // If a ticket had been left behind, this would block forever and not fail an assertion.
    turnstile.wait_turn(next);
    turnstile.release(next);
  }
}

}  // namespace
}  // namespace scrivlane::bridge
