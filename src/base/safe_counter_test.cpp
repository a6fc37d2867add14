/*
 * Checks SafeCounter at both ends of its range and under concurrent draws. The tests move the
 * counter close to the bound with set_next_for_testing, since drawing up to 2^53-1 would take far
 * too long.
 */
#include "base/safe_counter.h"

#include <algorithm>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace scrivlane::base {
namespace {

TEST(SafeCounter, HandsOutOneToTheBoundThenReportsExhaustion) {
  SafeCounter counter("test counter exhausted");
  EXPECT_EQ(counter.last(), 0u);
  EXPECT_EQ(counter.next(), 1u);
  EXPECT_EQ(counter.try_next(), 2u);
  EXPECT_EQ(counter.last(), 2u);

  // Leaves exactly two numbers to draw before exhaustion.
  counter.set_next_for_testing(kMaxSafeInteger - 1);
  EXPECT_EQ(counter.next(), kMaxSafeInteger - 1);
  EXPECT_EQ(counter.next(), kMaxSafeInteger);
  EXPECT_EQ(counter.last(), kMaxSafeInteger);
  for (int i = 0; i < 2; ++i) {  // stays exhausted: nothing past the bound, nothing wraps
    EXPECT_EQ(counter.try_next(), std::nullopt);
    ASSERT_FALSE(counter.next());
    // Each call here is another draw, so the repeats also show that a failed draw leaves the
    // counter as it was.
    EXPECT_EQ(counter.next().error().text(), "test counter exhausted");
    EXPECT_FALSE(counter.next().error().is_rv());
    EXPECT_EQ(counter.next_or_last(), kMaxSafeInteger);
  }
  EXPECT_EQ(kMaxSafeInteger, (uint64_t{1} << 53) - 1);

  counter.set_next_for_testing(0);  // 0 and anything above the bound read as exhausted
  EXPECT_EQ(counter.try_next(), std::nullopt);
  counter.set_next_for_testing(kMaxSafeInteger + 1);
  EXPECT_EQ(counter.try_next(), std::nullopt);
  // Adding one to this value would wrap to 0, so the range has to be checked before the increment.
  counter.set_next_for_testing(UINT64_MAX);
  EXPECT_EQ(counter.try_next(), std::nullopt);
  EXPECT_EQ(counter.last(), kMaxSafeInteger);

  counter.set_next_for_testing(7);
  EXPECT_EQ(counter.next_or_last(), 7u);
  EXPECT_EQ(counter.last(), 7u);
}

// Threads drawing at once get every value once, and the last values up to the bound.
TEST(SafeCounter, ConcurrentDrawsNeverRepeatOrPassTheBound) {
  SafeCounter counter("exhausted");
  constexpr int kThreads = 4;
  constexpr int kDraws = 500;
  // Of 2000 draws only half can succeed: the start is the bound minus 999, which leaves 1000
  // numbers.
  counter.set_next_for_testing(kMaxSafeInteger - (kThreads * kDraws) / 2 + 1);
  std::vector<std::vector<uint64_t>> drawn(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kDraws; ++i) {
        // Each thread appends only to its own vector, so the results need no lock.
        if (auto v = counter.try_next()) drawn[t].push_back(*v);
      }
    });
  }
  for (auto& t : threads) t.join();
  std::vector<uint64_t> all;
  for (const auto& d : drawn) {
    // Values of different threads interleave, but those within one thread must rise.
    EXPECT_TRUE(std::is_sorted(d.begin(), d.end()));
    all.insert(all.end(), d.begin(), d.end());
  }
  std::sort(all.begin(), all.end());
  ASSERT_EQ(all.size(), size_t{kThreads * kDraws / 2});
  // After sorting, the values must be the consecutive run that ends at the bound, which rules out
  // both repeats and gaps.
  for (size_t i = 0; i < all.size(); ++i) EXPECT_EQ(all[i], kMaxSafeInteger - all.size() + 1 + i);
}

}  // namespace
}  // namespace scrivlane::base
