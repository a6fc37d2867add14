// Poisonable mutex, one-shot channel, named threads and the blocking pool.
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "base/named_thread.h"
#include "base/oneshot.h"
#include "base/panic.h"
#include "base/poison_mutex.h"
#include "base/thread_pool.h"

namespace scrivlane::base {
namespace {

using namespace std::chrono_literals;

TEST(PoisonMutex, GuardUnwoundByExceptionPoisons) {
  PoisonMutex<int> mu;
  {
    auto guard = mu.lock();
    *guard = 1;
  }
  EXPECT_FALSE(mu.is_poisoned());  // a normal release leaves no mark
  try {
    auto guard = mu.lock();
    *guard = 2;
    throw std::runtime_error("half-way");
  } catch (const std::runtime_error&) {
  }
  EXPECT_TRUE(mu.is_poisoned());
  {
    auto guard = mu.lock();  // still lockable, the value is kept as it was left
    EXPECT_TRUE(guard.was_poisoned());
    EXPECT_EQ(*guard, 2);
  }
  mu.clear_poison();
  EXPECT_FALSE(mu.lock().was_poisoned());
}

TEST(PoisonMutex, GuardTakenInsideCatchDoesNotPoison) {
  // A guard created while an exception is already in flight (inside a catch block or a
  // destructor) is only poisoned by a newer exception.
  PoisonMutex<> mu;
  try {
    throw 1;
  } catch (int) {
    auto guard = mu.lock();
  }
  EXPECT_FALSE(mu.is_poisoned());
}

TEST(PoisonMutex, PanicOnPoolThreadPoisons) {
  PoisonMutex<int> mu;
  ThreadPool pool("poison-test", 2);
  auto task = pool.spawn_blocking([&] {
    auto guard = mu.lock();
    throw std::runtime_error("boom");
  });
  EXPECT_EQ(task.wait().error().text, "boom");
  EXPECT_TRUE(mu.is_poisoned());
  auto held = mu.lock();
  EXPECT_FALSE(mu.try_lock().has_value());
}

TEST(Oneshot, DeliversOnceOrReportsClosed) {
  {
    auto [tx, rx] = make_oneshot<std::string>();
    std::thread sender([tx = std::move(tx)]() mutable { EXPECT_TRUE(tx.send("value")); });
    EXPECT_EQ(rx.recv(), "value");
    EXPECT_EQ(rx.recv(), std::unexpected(OneshotError::Closed));  // only once
    sender.join();
  }
  {
    auto [tx, rx] = make_oneshot<int>();
    EXPECT_EQ(rx.recv_for(10ms), std::unexpected(OneshotError::Timeout));
    EXPECT_EQ(rx.try_recv(), std::unexpected(OneshotError::Timeout));
    { auto gone = std::move(tx); }  // sender dropped without sending
    EXPECT_EQ(rx.recv(), std::unexpected(OneshotError::Closed));
  }
  {
    auto [tx, rx] = make_oneshot<int>();
    EXPECT_FALSE(tx.receiver_closed());
    { auto gone = std::move(rx); }
    EXPECT_TRUE(tx.receiver_closed());
    EXPECT_FALSE(tx.send(1));
  }
}

TEST(NamedThread, KernelNameCutTo15BytesFullNameKept) {
  EXPECT_EQ(kernel_thread_name("scrivlane-snapshot-delivery"), "scrivlane-snaps");
  EXPECT_EQ(kernel_thread_name("short"), "short");
  // "写作线程" is 12 bytes; one more 3-byte character would pass 15 and is dropped whole.
  EXPECT_EQ(kernel_thread_name("ab写作线程写"), "ab写作线程");

  std::string full, kernel;
  NamedThread thread = *NamedThread::start("scrivlane-snapshot-delivery", [&] {
    full = current_thread_name();
    char buf[32] = {};
    pthread_getname_np(pthread_self(), buf, sizeof buf);
    kernel = buf;
  });
  EXPECT_EQ(thread.name(), "scrivlane-snapshot-delivery");
  EXPECT_EQ(thread.join(), std::nullopt);
  EXPECT_EQ(full, "scrivlane-snapshot-delivery");
  EXPECT_EQ(kernel, "scrivlane-snaps");

  NamedThread failing = *NamedThread::start("failing", [] { throw std::logic_error("bad state"); });
  EXPECT_EQ(failing.join(), "bad state");
}

TEST(NamedThread, AStartTheSystemRefusesRunsNothing) {
  bool ran = false;
  set_thread_start_failure_for_testing(EAGAIN);
  auto refused = NamedThread::start("refused", [&] { ran = true; });
  set_thread_start_failure_for_testing(0);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), OsError::from_errno(EAGAIN));
  EXPECT_FALSE(ran);
}

TEST(ThreadPool, ATaskNoWorkerCanTakeIsDroppedNotLost) {
  ThreadPool pool("pool-refused", 2);
  set_thread_start_failure_for_testing(EAGAIN);
  auto task = pool.spawn_blocking([] { return 1; });
  set_thread_start_failure_for_testing(0);
  EXPECT_EQ(task.wait(), std::unexpected(Panic{"task was dropped before it finished"}));
  EXPECT_EQ(pool.worker_count(), 0u);
  EXPECT_EQ(pool.spawn_blocking([] { return 2; }).wait(), 2);  // the pool still works
}

TEST(ThreadPool, TaskResultsAndPanicTexts) {
  ThreadPool pool("pool-test", 4);
  EXPECT_EQ(pool.spawn_blocking([] { return 41 + 1; }).wait(), 42);
  EXPECT_TRUE(pool.spawn_blocking([] {}).wait().has_value());
  EXPECT_EQ(pool.spawn_blocking([]() -> int { throw std::runtime_error("disk gone"); }).wait(),
            std::unexpected(Panic{"disk gone"}));
  EXPECT_EQ(pool.spawn_blocking([]() -> int { throw 7; }).wait(), std::unexpected(Panic{"non-string panic payload"}));
  EXPECT_EQ(pool.spawn_blocking([] { return current_thread_name(); }).wait(), "pool-test");
}

TEST(ThreadPool, BlockingTasksRunSideBySideAndDeadlineDetaches) {
  ThreadPool pool("pool-test", 8);
  // Tasks that wait for each other finish only if they run on distinct workers.
  std::atomic<int> arrived{0};
  std::vector<BlockingTask<bool>> tasks;
  for (int i = 0; i < 4; ++i) {
    tasks.push_back(pool.spawn_blocking([&] {
      ++arrived;
      auto until = std::chrono::steady_clock::now() + 5s;
      while (arrived.load() < 4 && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(1ms);
      }
      return arrived.load() == 4;
    }));
  }
  for (auto& task : tasks) EXPECT_EQ(task.wait(), true);

  std::atomic<bool> release{false};
  auto slow = pool.spawn_blocking([&] {
    while (!release) std::this_thread::sleep_for(1ms);
    return 1;
  });
  EXPECT_FALSE(slow.wait_for(5ms).has_value());
  release = true;
  EXPECT_EQ(slow.wait(), 1);
}

TEST(ThreadPool, DestructorFinishesQueuedWork) {
  std::atomic<int> done{0};
  {
    ThreadPool pool("pool-test", 1);
    for (int i = 0; i < 20; ++i) pool.post([&] { ++done; });
  }
  EXPECT_EQ(done.load(), 20);
}

TEST(Panic, TextOfThrownValues) {
  auto text_of = [](auto thrown) {
    try {
      throw thrown;
    } catch (...) {
      return panic_text(std::current_exception());
    }
  };
  EXPECT_EQ(text_of(std::runtime_error("why")), "why");
  EXPECT_EQ(text_of(std::string("owned")), "owned");
  EXPECT_EQ(text_of("literal"), "literal");
  EXPECT_EQ(text_of(3.5), "non-string panic payload");
}

}  // namespace
}  // namespace scrivlane::base
