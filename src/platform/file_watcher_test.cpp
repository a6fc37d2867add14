/*
 * Runs FileWatcher against real temporary folders and the kernel's own queue. A Collector serves
 * as the handler: the reader thread fills it, the test thread waits on its condition variable, and
 * its gate can hold the reader inside a call, either to let the queue fill or to watch `stop`
 * wait. Expected events are awaited for up to ten seconds; for events that must not come, the
 * tests sleep briefly and then check.
 */
#include "platform/file_watcher.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>

#include <gtest/gtest.h>

#include "platform/testing/temp_dir.h"

namespace scrivlane::platform {
namespace {

using testing::TempDir;
using namespace std::chrono_literals;

// Gathers every event the watcher delivers; an optional gate holds the reader thread.
class Collector {
 public:
  // The batch is counted before the gate and its events are stored after it, so
  // `wait_for_batches(1)` can succeed while the reader is still held. Waiting on the condition
  // variable releases `mu_`, which lets the test thread open the gate.
  FileWatchHandler handler() {
    return [this](const FileWatchBatch& batch) {
      std::unique_lock lock(mu_);
      ++batches_;
      cv_.notify_all();
      cv_.wait(lock, [&] { return !gated_; });
      events_.insert(events_.end(), batch.events.begin(), batch.events.end());
      cv_.notify_all();
    };
  }
  void close_gate() {
    std::lock_guard l(mu_);
    gated_ = true;
  }
  void open_gate() {
    std::lock_guard l(mu_);
    gated_ = false;
    cv_.notify_all();
  }

  bool wait_for_batches(int n) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, 10s, [&] { return batches_ >= n; });
  }
  // Waits (generously) until `event` has been delivered.
  bool wait_for(const FileEvent& event) {
    std::unique_lock lock(mu_);
    // The whole history is searched and the predicate runs before the first wait, so an event
    // delivered before this call counts too.
    return cv_.wait_for(lock, 10s, [&] { return std::find(events_.begin(), events_.end(), event) != events_.end(); });
  }
  std::vector<FileEvent> events() {
    std::lock_guard l(mu_);
    return events_;
  }
  int batches() {
    std::lock_guard l(mu_);
    return batches_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<FileEvent> events_;
  int batches_ = 0;
  bool gated_ = false;
};

// The handler keeps a pointer to `c`, so `c` must outlive the watcher. Tests declare the Collector
// first, and the watcher is then destroyed, with its thread joined, before it.
std::unique_ptr<FileWatcher> watching(const std::string& folder, Collector& c) {
  auto watcher = FileWatcher::create(c.handler());
  EXPECT_TRUE(watcher);
  EXPECT_TRUE((*watcher)->watch(folder));
  return std::move(*watcher);
}

TEST(FileWatcherTest, ReportsTheFolderEntriesByKind) {
  TempDir dir;
  std::filesystem::create_directory(dir / "sub");
  Collector c;
  auto watcher = watching(dir.path(), c);

  dir.write("a.md", "one");
  EXPECT_TRUE(c.wait_for({FileEventKind::Create, dir / "a.md"}));
  EXPECT_TRUE(c.wait_for({FileEventKind::Modify, dir / "a.md"}));

  dir.write("b.tmp", "two");
  // A rename inside the folder gives two records, one for each name: Remove for b.tmp and Create
  // for a.md, although a.md existed already.
  std::filesystem::rename(dir / "b.tmp", dir / "a.md");
  EXPECT_TRUE(c.wait_for({FileEventKind::Remove, dir / "b.tmp"}));
  EXPECT_TRUE(c.wait_for({FileEventKind::Create, dir / "a.md"}));

  dir.write("sub/inner.md", "not watched");
  std::filesystem::remove(dir / "a.md");
  EXPECT_TRUE(c.wait_for({FileEventKind::Remove, dir / "a.md"}));
  // Events arrive in the kernel's order, so once the later removal of a.md is here, an event for
  // inner.md would be here as well.
  for (const FileEvent& e : c.events()) EXPECT_EQ(e.path.find("inner"), std::string::npos);

  std::filesystem::remove_all(dir / "sub");
  std::filesystem::remove_all(dir.path());
  EXPECT_TRUE(c.wait_for({FileEventKind::Rescan, dir.path()})) << "the folder itself went away";
}

TEST(FileWatcherTest, AQueueOverflowIsReportedAsRescan) {
  std::ifstream limit_file("/proc/sys/fs/inotify/max_queued_events");
  // Stays in force when the limit file cannot be opened.
  long limit = 16384;
  limit_file >> limit;
  if (limit > 200000) GTEST_SKIP() << "queue limit too large to fill: " << limit;

  TempDir dir;
  Collector c;
  // Closed before the watch begins, so the very first batch is held.
  c.close_gate();
  auto watcher = watching(dir.path(), c);
  dir.write("first", "x");
  ASSERT_TRUE(c.wait_for_batches(1));  // the reader now waits inside the handler

  // Alternating writes to two files are never merged by the kernel: more than the queue holds.
  int a = ::open((dir / "a").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  int b = ::open((dir / "b").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  // With a limit of 16384 this makes 2 * 16484 = 32968 writes, about twice what the queue holds,
  // while the held reader takes nothing out.
  for (long i = 0; i < limit + 100; ++i) {
    ASSERT_EQ(::pwrite(a, "x", 1, 0), 1);
    ASSERT_EQ(::pwrite(b, "x", 1, 0), 1);
  }
  ::close(a);
  ::close(b);
  c.open_gate();
  EXPECT_TRUE(c.wait_for({FileEventKind::Rescan, ""}));
}

TEST(FileWatcherTest, StoppingEndsDeliveryAlsoFromTheHandlerItself) {
  TempDir dir;
  // Declared before `create` because the handler captures it by reference, and filled before
  // `watch` starts the thread that calls the handler.
  std::unique_ptr<FileWatcher> watcher;
  std::mutex mu;
  std::condition_variable cv;
  int calls = 0;
  auto created = FileWatcher::create([&](const FileWatchBatch&) {
    watcher->stop();  // on the reader thread: must neither wait for itself nor crash
    std::lock_guard l(mu);
    ++calls;
    cv.notify_all();
  });
  ASSERT_TRUE(created);
  watcher = std::move(*created);
  ASSERT_TRUE(watcher->watch(dir.path()));
  EXPECT_EQ(watcher->watch(dir.path()).error().code, EALREADY);

  dir.write("a", "1");
  {
    std::unique_lock l(mu);
    ASSERT_TRUE(cv.wait_for(l, 10s, [&] { return calls == 1; }));
  }
  dir.write("b", "2");
  std::this_thread::sleep_for(100ms);
  // Runs `stop` a second time, which returns at once because the flag is already set.
  watcher.reset();
  EXPECT_EQ(calls, 1);

  // A watcher that never watched, and one refused its folder, stop without a thread.
  Collector c;
  auto idle = FileWatcher::create(c.handler());
  ASSERT_TRUE(idle);
  // A refused folder leaves `started` false, so the next call reaches the kernel again and gets
  // ENOENT, not EALREADY.
  EXPECT_EQ((*idle)->watch(dir / "a").error().code, ENOTDIR);
  EXPECT_EQ((*idle)->watch(dir / "missing").error().code, ENOENT);
}

TEST(FileWatcherTest, StopWaitsForTheHandlerCallInProgress) {
  TempDir dir;
  Collector c;
  c.close_gate();
  auto watcher = watching(dir.path(), c);
  dir.write("a", "1");
  ASSERT_TRUE(c.wait_for_batches(1));
  std::atomic<bool> stopped{false};
  std::thread stopper([&] {
    watcher->stop();
    stopped = true;
  });
  // Gives the stopper time to reach the join. A slow machine can only make the next check pass too
  // easily, not fail.
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(stopped.load());
  c.open_gate();
  stopper.join();
  EXPECT_TRUE(stopped.load());
  dir.write("b", "2");
  std::this_thread::sleep_for(100ms);
  // Records of `a` left over from the first read are dropped as well, since `deliver` checks the
  // flag before each call.
  EXPECT_EQ(c.batches(), 1);
}

}  // namespace
}  // namespace scrivlane::platform
