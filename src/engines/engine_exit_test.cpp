/*
 * Runs stop_engines_at_exit against real child processes and then looks at what it left behind:
 * the stop epoch, the registry, the children and the discussion record. The cases differ in what
 * is prepared before the call: a pending close, a rename that fails, or a poisoned lock.
 */
#include "engines/engine_exit.h"

#include <sys/wait.h>

#include <gtest/gtest.h>

#include "base/time.h"
#include "engines/testing/sleeping_engines.h"
#include "platform/fault_plan.h"
#include "platform/testing/temp_dir.h"

namespace scrivlane::engines {
namespace {

using namespace engines::testing;
using platform::testing::read_text;
using platform::testing::TempDir;

class EngineExit : public ::testing::Test {
 protected:
  std::shared_ptr<EngineProcess> launch(const std::string& id, uint64_t token) {
    return launch_sleeping_engine(state_, folder_, id, 501, token);
  }
  size_t registered() { return state_.registry.lock()->size(); }

  TempDir dir_;
  const std::string folder_ = dir_ / "Book.rv/discussions";
  base::ManualClock clock_{1767225600000};  // 2026-01-01T00:00:00Z
  // Declared after clock_, so it is set up later and torn down before the clock it refers to.
  base::ScopedClock scoped_clock_{clock_};
  DiscussState state_;
};

TEST_F(EngineExit, RaisesTheEpochAppliesPendingClosesThenKillsEveryEngine) {
  auto a = launch("a", 1);
  auto b = launch("b", 2);
  request_close(*a, "distilled");
  // At the moment the record is written, the child still runs and no stop was counted.
  bool running_at_write = false;
  uint64_t epoch_at_write = 0;
  auto runtime = discussion_runtime(a->discussion->path);
  const uint64_t stops = runtime->stop_count.load();
  uint64_t stops_at_write = 0;
  // Taken beforehand, because the hook below runs while the exit holds this process lock.
  const pid_t pid = a->process_lock.lock()->child->pid();
  platform::ScopedFaultPlan plan;
  // Error 0 lets the rename go through, so the hook only observes; the record is read back from
  // disk at the end.
  plan.add({.op = platform::FileOp::Rename, .path_part = "a.json", .error = 0, .on_fire = [&] {
              // The exit holds the process lock here: look without reaping.
              siginfo_t info{};
              // WNOWAIT leaves the child to be reaped later. A result of 0 with si_pid still 0
              // means that it has not exited.
              running_at_write =
                  ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0;
              epoch_at_write = state_.stop_epoch.load();
              stops_at_write = runtime->stop_count.load();
            }});

  stop_engines_at_exit(state_);

  EXPECT_TRUE(running_at_write);
  EXPECT_EQ(epoch_at_write, 1u);
  EXPECT_EQ(stops_at_write, stops);
  EXPECT_EQ(state_.stop_epoch.load(), 1u);
  EXPECT_EQ(registered(), 0u);
  EXPECT_TRUE(killed_by_sigkill(*a));
  EXPECT_TRUE(killed_by_sigkill(*b));
  auto record = discussions::record::DiscussionFile::from_json_slice(read_text(a->discussion->path));
  ASSERT_TRUE(record);
  EXPECT_EQ(record->state, "distilled");
  EXPECT_EQ(record->closed_at, "2026-01-01T00:00:00Z");
}

TEST_F(EngineExit, AFailedFlushIsIgnoredAndTheEngineStillKilled) {
  auto a = launch("a", 1);
  request_close(*a, "discarded");
  {
    platform::ScopedFaultPlan plan;
    plan.fail(platform::FileOp::Rename, "a.json");
    stop_engines_at_exit(state_);
  }
  EXPECT_TRUE(killed_by_sigkill(*a));
  // The record in memory must not run ahead of the disk: after the failed write it is still open
  // and the request still waits.
  EXPECT_EQ(a->discussion->record.lock()->state, "open");
  EXPECT_TRUE(a->discussion->close.lock()->has_value());
}

TEST_F(EngineExit, APoisonedRegistryStopsNoneAndAPoisonedEngineIsLeftRunning) {
  auto a = launch("a", 1);
  auto b = launch("b", 2);
  auto c = launch("c", 3);
  poison(state_.registry);
  stop_engines_at_exit(state_);
  EXPECT_EQ(state_.stop_epoch.load(), 1u);  // raised before the registry is locked
  EXPECT_EQ(registered(), 3u);
  for (const auto& engine : {a, b, c}) EXPECT_TRUE(still_running(*engine));

  // The engines were left registered, so the same three serve for the second call.
  state_.registry.clear_poison();
  poison(b->process_lock);
  request_close(*b, "distilled");
  stop_engines_at_exit(state_);
  EXPECT_EQ(state_.stop_epoch.load(), 2u);
  EXPECT_EQ(registered(), 0u);
  EXPECT_TRUE(killed_by_sigkill(*a));
  EXPECT_TRUE(killed_by_sigkill(*c));
  EXPECT_TRUE(still_running(*b));
  // A poisoned engine is passed over before its pending close is looked at, so the request
  // remains.
  EXPECT_TRUE(b->discussion->close.lock()->has_value());
  // The test's own end of the child it left running.
  auto process = b->process_lock.lock();
  // The exit keeps its reference to b for good, so no destructor would end this child.
  process->child->kill();
  (void)process->child->wait();
}

}  // namespace
}  // namespace scrivlane::engines
