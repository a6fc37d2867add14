/*
 * Runs the teardown of a document session against real child processes and record files, then
 * checks which engines died, which closes reached the disk and which error was answered. Poisoned
 * locks and a failing rename drive it into its early ends and retries. The teardown walks every
 * runtime record of the process, including those left by earlier tests, so each test uses session
 * numbers of its own. Two further tests exercise the kill and the collecting of live bindings
 * directly.
 */
#include "engines/discussion_teardown.h"

#include <gtest/gtest.h>

#include "base/time.h"
#include "engines/deferred_closes.h"
#include "engines/discussion_persistence.h"
#include "engines/testing/sleeping_engines.h"
#include "platform/fault_plan.h"
#include "platform/testing/temp_dir.h"

namespace scrivlane::engines {
namespace {

using namespace engines::testing;
using platform::testing::read_text;
using platform::testing::TempDir;

// Reads the file, not the live record, so it shows what was really written. An unreadable record
// is reported and replaced by a default one, which lets the test go on.
discussions::record::DiscussionFile read_record(const std::string& path) {
  auto record = discussions::record::DiscussionFile::from_json_slice(read_text(path));
  EXPECT_TRUE(record.has_value()) << path;
  return record ? *record : discussions::record::DiscussionFile{};
}

// The count belongs to the discussion's path, not to the engine object, so it can still be read
// after the engine was stopped.
uint64_t stop_count(const EngineProcess& engine) {
  return discussion_runtime(engine.discussion->path)->stop_count.load();
}

class DiscussionTeardown : public ::testing::Test {
 protected:
  std::shared_ptr<EngineProcess> launch(const std::string& id, uint64_t session, uint64_t token) {
    return launch_sleeping_engine(state_, folder_, id, session, token);
  }

  // The order matters: `folder_` is built from `dir_`, and `scoped_clock_` refers to `clock_`.
  // Destruction runs in reverse, so the state goes first and the directory last.
  TempDir dir_;
  const std::string folder_ = dir_ / "Book.rv/discussions";
  base::ManualClock clock_{1767225600000};  // 2026-01-01T00:00:00Z
  base::ScopedClock scoped_clock_{clock_};
  DiscussState state_;
};

// Session 101 covers three situations: "a" has a close to apply, "b" has none, and "d" has left
// the registry with its close unapplied. Session 102 has a pending close as well, to show that the
// teardown does not touch it.
TEST_F(DiscussionTeardown, StopsTheSessionsEnginesAfterApplyingTheirClosesAndLeavesOthersRunning) {
  auto a = launch("a", 101, 1);
  auto b = launch("b", 101, 2);
  auto other = launch("c", 102, 3);
  request_close(*a, "distilled");
  request_close(*other, "discarded");
  // A close that failed when its engine's stream ended, waiting for this teardown.
  auto earlier = launch_sleeping_engine(state_, folder_, "d", 101, 4);
  {
    // Out of the registry, this engine is not among those the teardown takes, so its close depends
    // on the earlier steps. The inner block releases the registry lock, which the teardown needs
    // for itself.
    auto map = state_.registry.lock();
    EngineRegistry::remove(*map, "d");
  }
  request_close(*earlier, "discarded");
  finish_open_bindings(state_, 101, 4, earlier->stream_gate, earlier->discussion);
  // Read just before the teardown, so that the difference of 1 below is this teardown's single
  // kill.
  const uint64_t a_stops = stop_count(*a);

  ASSERT_TRUE(teardown_document_discussions(state_, 101));

  for (const auto& [id, engine] : {std::pair{"a", a}, std::pair{"b", b}}) {
    EXPECT_TRUE(killed_by_sigkill(*engine)) << id;
    EXPECT_FALSE(is_registered(state_, id, *engine)) << id;
  }
  EXPECT_TRUE(*a->stream_gate->closed.lock());
  EXPECT_EQ(stop_count(*a), a_stops + 1);
  auto closed = read_record(a->discussion->path);
  EXPECT_EQ(closed.state, "distilled");
  EXPECT_EQ(closed.closed_at, "2026-01-01T00:00:00Z");
  EXPECT_FALSE(a->discussion->close.lock()->has_value());
  EXPECT_EQ(read_record(earlier->discussion->path).state, "discarded");
  EXPECT_FALSE(state_.deferred_closes.lock()->contains(101));

  EXPECT_TRUE(still_running(*other));
  EXPECT_TRUE(is_registered(state_, "c", *other));
  // The other session's close is still pending and its gate still open: the bindings pass compares
  // the event owner's session before it flushes.
  EXPECT_TRUE(other->discussion->close.lock()->has_value());
  EXPECT_FALSE(*other->stream_gate->closed.lock());

  // Nothing left of the session: a second teardown finds nothing to do.
  ASSERT_TRUE(teardown_document_discussions(state_, 101));
  EXPECT_TRUE(teardown_document_discussions(state_, 199));
  EXPECT_TRUE(still_running(*other));
}

// The bindings pass drops the text of its own failure, so the "write-failed" answered here comes
// from a later attempt: the deferred retry or the flush before the kill.
TEST_F(DiscussionTeardown, AFailedCloseIsKeptForTheNextTeardownAndTheEngineStillStops) {
  auto a = launch("a", 111, 1);
  request_close(*a, "distilled");
  {
    // The plan lives only in this block, so the second teardown can rename the file again.
    platform::ScopedFaultPlan plan;
    plan.fail(platform::FileOp::Rename, "a.json");
    auto failed = teardown_document_discussions(state_, 111);
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().has_code("write-failed")) << failed.error().text();
  }
  EXPECT_TRUE(killed_by_sigkill(*a));
  EXPECT_EQ(a->discussion->record.lock()->state, "open");  // put back
  EXPECT_TRUE(a->discussion->close.lock()->has_value());
  ASSERT_TRUE(state_.deferred_closes.lock()->contains(111));

  // The engine has left the registry by now, so the close can be applied only through its binding
  // or the deferred entry.
  ASSERT_TRUE(teardown_document_discussions(state_, 111));
  EXPECT_EQ(read_record(a->discussion->path).state, "distilled");
  EXPECT_FALSE(state_.deferred_closes.lock()->contains(111));
}

TEST_F(DiscussionTeardown, EveryEngineTakenOutOfTheRegistryIsKilledEvenWhenTheTeardownEndsEarly) {
  // Registry order a, b, c: a is taken, b's poisoned process lock ends the taking.
  auto a = launch("a", 121, 1);
  auto b = launch("b", 121, 2);
  auto c = launch("c", 121, 3);
  // The loop stops at "b" before it looks at "c", so both stay registered and running. "a" was
  // already taken and is stopped before the error is answered.
  poison(b->process_lock);
  auto ended = teardown_document_discussions(state_, 121);
  ASSERT_FALSE(ended);
  EXPECT_EQ(ended.error().text(), "discussion process lock poisoned");
  EXPECT_TRUE(killed_by_sigkill(*a));
  EXPECT_FALSE(is_registered(state_, "a", *a));
  for (const auto& engine : {b, c}) {
    EXPECT_TRUE(still_running(*engine));
    EXPECT_TRUE(is_registered(state_, engine->discussion->record.lock()->id, *engine));
  }
  b->process_lock.clear_poison();
}

// Poisoning before the call would end the taking and leave the engine running. The pause falls
// after the taking, where the same poison costs only the flush.
TEST_F(DiscussionTeardown, APoisonedProcessLockAfterTheTakingSkipsOnlyTheFlush) {
  auto a = launch("a", 131, 1);
  request_close(*a, "discarded");
  poison(a->event_owner->origin);  // the bindings pass: its close is not applied there
  auto done = testing::teardown_document_discussions_with_pause(state_, 131, [&] { poison(a->process_lock); });
  ASSERT_FALSE(done);
  // The answer is the error kept in the bindings pass; a process lock found poisoned while
  // stopping adds none of its own.
  EXPECT_EQ(done.error().text(), "discussion event owner lock poisoned");
  EXPECT_TRUE(killed_by_sigkill(*a));
  EXPECT_TRUE(a->discussion->close.lock()->has_value());  // no flush through a poisoned lock
  EXPECT_EQ(a->discussion->record.lock()->state, "open");
}

TEST_F(DiscussionTeardown, APoisonedRegistryStopsNothing) {
  auto a = launch("a", 141, 1);
  request_close(*a, "distilled");
  poison(state_.registry);
  auto done = teardown_document_discussions(state_, 141);
  // Cleared right after the call, so that only the teardown meets the poisoned registry and the
  // checks below can use it.
  state_.registry.clear_poison();
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().text(), "discussion registry poisoned");
  EXPECT_TRUE(still_running(*a));
  EXPECT_TRUE(is_registered(state_, "a", *a));
  EXPECT_EQ(read_record(a->discussion->path).state, "distilled");  // the bindings came first
}

// Once a child has been waited for, its process id may be given to another process, so a signal
// sent then could hit a stranger.
TEST(EngineProcessKill, AReapedChildIsNeitherSignalledNorWaitedForAgain) {
  TempDir dir;
  auto live = std::make_shared<LiveDiscussion>(dir / "k.json", dir / "B.md", discussions::record::DiscussionFile{});
  platform::ChildLaunch launch;
  launch.program = "true";
  auto child = platform::ChildProcess::spawn(launch);
  ASSERT_TRUE(child);
  // Reaps the child before the engine takes it over, so both kills below meet a process that has
  // already ended.
  ASSERT_TRUE(child->wait());
  EngineProcess engine(live, 1, std::nullopt, std::move(*child));
  auto runtime = discussion_runtime(live->path);
  const uint64_t before = runtime->stop_count.load();
  {
    auto process = engine.process_lock.lock();
    engine.kill(*process);
    engine.kill(*process);
    // The exit code is still the program's own 0, not a death by signal, and can be asked for
    // again.
    EXPECT_EQ(platform::ChildProcess::exit_code(*process->child->wait()), 0);
  }
  // Each kill counts as a stop even when there is nothing left to signal, so two calls add 2.
  EXPECT_EQ(runtime->stop_count.load(), before + 2);
}

TEST(EngineBindings, EndedEnginesAreForgotten) {
  TempDir dir;
  auto runtime = discussion_runtime(dir / "b.json");
  auto live = std::make_shared<LiveDiscussion>(dir / "b.json", dir / "B.md", discussions::record::DiscussionFile{});
  auto gate = std::make_shared<StreamGate>();
  {
    // This gate dies with the block while the registry keeps its entry. That leaves token 1
    // without a gate, and the next collection must drop the entry, not just pass it over.
    auto ended_gate = std::make_shared<StreamGate>();
    auto registry = runtime->stream_registry.lock();
    registry->insert_or_assign(1, EngineBinding{ended_gate, live, std::make_shared<EventOwner>()});
    registry->insert_or_assign(2, EngineBinding{gate, live, std::make_shared<EventOwner>()});
  }
  auto bindings = collect_live_engine_bindings(*runtime);
  ASSERT_EQ(bindings.size(), 1u);
  EXPECT_EQ(bindings[0].owner_token, 2u);
  EXPECT_EQ(runtime->stream_registry.lock()->size(), 1u);
  live.reset();
  // The collected bindings hold the discussion too, so it ends only when both they and `live` have
  // let go. The gate of token 2 still exists, which shows that losing the discussion alone is
  // enough to forget an engine.
  bindings.clear();
  EXPECT_TRUE(collect_live_engine_bindings(*runtime).empty());
  EXPECT_TRUE(runtime->stream_registry.lock()->empty());
}

}  // namespace
}  // namespace scrivlane::engines
