// The engine records: the silence clock and its waits, the turn revision counter, the registry's
// identity, the owner tokens, the protocol of an engine id, the origin reader and the gate's close.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "engines/discuss_state.h"
#include "engines/discussion_runtime.h"
#include "engines/engine_config.h"
#include "engines/engine_process.h"
#include "engines/event_owner.h"
#include "engines/pending_close.h"
#include "engines/stream_gate.h"
#include "engines/testing/manual_wait_clock.h"
#include "engines/testing/sleeping_engines.h"
#include "engines/watch_state.h"

namespace scrivlane::engines {
namespace {

using engines::testing::ManualWaitClock;
constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();

std::shared_ptr<LiveDiscussion> live_discussion(const std::string& id) {
  discussions::record::DiscussionFile record;
  record.id = id;
  return std::make_shared<LiveDiscussion>("/nowhere/Book.rv/discussions/" + id + ".json", "/nowhere/Book.md", record);
}

// The clock starts at 500,000 ms, so the expectations depend on differences and not on a clock
// that begins at zero.
TEST(WatchState, SilentSecondsCountWholeSecondsAndNeverGoBelowZero) {
  ManualWaitClock clock(500'000);
  WatchState watch(clock);
  EXPECT_EQ(watch.silent_seconds(), 0u);
  clock.advance(119'999);
  // 119,999 ms are 119 whole seconds, rounded down; the one millisecond added next completes the
  // 120th.
  EXPECT_EQ(watch.silent_seconds(), 119u);
  clock.advance(1);
  EXPECT_EQ(watch.silent_seconds(), 120u);
  watch.note_output();
  EXPECT_EQ(watch.silent_seconds(), 0u);
  // A last output that is not earlier than now (the clock read before it) is no silence.
  clock.set(400'000);
  // The last output was noted at 620,000 ms and the clock now reads 400,000. The difference of
  // -220,000 ms must come out as 0, not wrap to a huge unsigned number.
  EXPECT_EQ(watch.silent_seconds(), 0u);
}

TEST(WatchState, TurnFlagAndCloseOnlyGoWhereTheySay) {
  ManualWaitClock clock(0);
  WatchState watch(clock);
  clock.advance(5'000);
  watch.note_turn_sent();
  EXPECT_TRUE(watch.turn_in_flight());
  // Without that refresh the 5,000 ms advanced above would read as 5 seconds.
  EXPECT_EQ(watch.silent_seconds(), 0u);  // sending a turn refreshes the clock
  watch.note_turn_ended();
  EXPECT_FALSE(watch.turn_in_flight());
  EXPECT_FALSE(watch.closed());
  watch.wake();
  // wake() was the only call since closed() was last seen false, so it alone leaves the state
  // closed.
  EXPECT_TRUE(watch.closed());
}

TEST(WatchState, ATimedWaitRunsOutWhenTheTestClockPassesItsDeadline) {
  ManualWaitClock clock(0);
  WatchState watch(clock);
  std::atomic<int64_t> woke_at{-1};
  std::thread waiter([&] {
    // The lock is held around the whole loop and handed to each wait. The time left is computed
    // anew on each round: 120,000 ms at first, then 60,000 ms after the first advance.
    auto held = watch.lock();
    // Spurious wakes are allowed: wait until the deadline really passed, as the watchdog does.
    while (clock.now_ms() < 120'000) watch.wait_for(held, 120'000 - clock.now_ms());
    woke_at = clock.now_ms();
  });
  // The advance must find the waiter already waiting. If the clock moved first, the waiter would
  // start with a shorter wait, and the round that has to wait again would not be tested.
  clock.await_waits(1);
  clock.advance(60'000);  // not yet: the waiter waits again
  clock.await_waits(2);
  clock.advance(60'000);
  waiter.join();
  // The test clock moves only through the two advances, so the wake is read at exactly 120,000 ms.
  // The join before this line makes the waiter's store visible.
  EXPECT_EQ(woke_at.load(), 120'000);
}

TEST(WatchState, CloseEndsAWaitEarly) {
  WatchState watch;  // the real monotonic clock: a wait of an hour that close must end
  std::thread waiter([&] {
    // The closed flag is tested under the lock before each wait. A close() that comes before this
    // thread first waits is therefore seen by the loop condition and not lost.
    auto held = watch.lock();
    while (!watch.watch(held).closed) watch.wait_for(held, 3'600'000);
  });
  watch.close();
  waiter.join();
  EXPECT_TRUE(watch.closed());
}

// Starting at kMax - 3, the first three steps give kMax - 2, kMax - 1 and kMax. The other 3,997 of
// the 4,000 calls find the counter at its maximum and must return kMax without wrapping to 0.
TEST(TurnRevision, AdvanceHoldsAtTheMaximumUnderConcurrentIncrements) {
  std::atomic<uint64_t> counter{kMax - 3};
  std::vector<std::thread> threads;
  std::vector<std::vector<uint64_t>> seen(4);
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      // Each thread appends only to its own inner vector, and the outer one got its size before
      // the threads started, so the results need no lock.
      for (int i = 0; i < 1000; ++i) seen[t].push_back(advance_turn_revision(counter));
    });
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(counter.load(), kMax);
  // The three values below the maximum were each handed out once; everything else is the maximum.
  std::vector<uint64_t> below;
  for (auto& values : seen)
    for (uint64_t v : values)
      if (v != kMax) below.push_back(v);
  // Which thread drew which value depends on scheduling, so the values are sorted before the
  // comparison.
  std::sort(below.begin(), below.end());
  EXPECT_EQ(below, (std::vector<uint64_t>{kMax - 2, kMax - 1}));
  // At the maximum the next revision is the maximum again, not 0.
  EXPECT_EQ(next_turn_revision(counter), kMax);
}

TEST(TurnRevision, RaiseNeverLowers) {
  std::atomic<uint64_t> counter{5};
  raise_turn_revision(counter, 3);
  EXPECT_EQ(counter.load(), 5u);
  raise_turn_revision(counter, 9);
  EXPECT_EQ(counter.load(), 9u);
  // Asking for the next revision does not take it: the advance that follows still returns 10.
  EXPECT_EQ(next_turn_revision(counter), 10u);
  EXPECT_EQ(advance_turn_revision(counter), 10u);
}

TEST(EngineRegistry, IdentityDecidesWhichRecordIsCurrent) {
  DiscussState state;
  auto live = live_discussion("d");
  auto first = std::make_shared<EngineProcess>(live, 1);
  // Both records carry owner token 1 and the same discussion, so a comparison by content could not
  // tell them apart.
  auto second = std::make_shared<EngineProcess>(live, 1);  // equal in every member but identity
  {
    // The map lock ends with this block, before the is_current() calls, which go through the
    // registry itself.
    auto map = state.registry.lock();
    EXPECT_FALSE(EngineRegistry::contains(*map, "d"));
    EngineRegistry::insert(*map, "d", first);
    EXPECT_TRUE(EngineRegistry::contains(*map, "d"));
    EXPECT_FALSE(EngineRegistry::contains(*map, "e"));
  }
  EXPECT_EQ(state.registry.is_current("d", first.get()), true);
  EXPECT_EQ(state.registry.is_current("d", second.get()), false);
  // An id without an entry has no current record, and a null pointer does not count as matching
  // that absence.
  EXPECT_EQ(state.registry.is_current("e", nullptr), false);
}

TEST(EngineProcess, OwnerTokensStartAtOneAndIncrease) {
  // The first draw of the process is 1 when no other test drew before; every draw is larger.
  uint64_t a = next_owner_token();
  uint64_t b = next_owner_token();
  EXPECT_GE(a, 1u);
  // Exact succession holds only while no other thread draws a token between the two calls.
  EXPECT_EQ(b, a + 1);
}

TEST(EngineProcess, TheInputPipeClosesWithTheLastHolder) {
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
  {
    auto engine = std::make_shared<EngineProcess>(live_discussion("i"), 3);
    // The record now owns the write end, so the test must not close fds[1] itself. The lock is a
    // temporary that ends with this statement.
    engine->process_lock.lock()->input = EngineInput(fds[1]);
    auto runner_copy = engine;
    engine.reset();
    // F_GETFD answers the descriptor's flags, here the close-on-exec flag set by pipe2; a closed
    // descriptor would give -1.
    EXPECT_EQ(fcntl(fds[1], F_GETFD), FD_CLOEXEC);  // still open: the copy holds it
  }
  char byte;
  // A read of 0 needs every write end closed. If one were still open, this call would block
  // instead of failing.
  EXPECT_EQ(read(fds[0], &byte, 1), 0);  // end of file: the write end is closed
  close(fds[0]);
}

TEST(ApiProtocol, OnlyTheTwoApiEngineIdsHaveOne) {
  EXPECT_EQ(api_protocol_for_engine("anthropic-api-v1"), EngineProtocol::Anthropic);
  EXPECT_EQ(api_protocol_for_engine("openai-compatible-v1"), EngineProtocol::OpenAi);
  // The capitalised id shows that case matters, and the empty id shows that there is no default
  // protocol.
  for (const char* id : {"codex-v1", "", "Anthropic-api-v1", "tovrena-v1"})
    EXPECT_EQ(api_protocol_for_engine(id), std::nullopt) << id;
}

TEST(StreamGate, CloseAndClearAnswerDropsOnlyItsTokensClose) {
  auto live = live_discussion("g");
  StreamGate gate;
  *live->close.lock() = PendingClose{"distilled", std::nullopt, 4};
  // Token 5 does not match the pending close of token 4, yet the gate closes all the same: the
  // token decides only about the pending request.
  gate.close_and_clear_answer(*live, 5);
  EXPECT_TRUE(*gate.closed.lock());
  EXPECT_EQ(live->close.lock()->value_or(PendingClose{}).owner_token, 4u);  // another generation's stays

  StreamGate poisoned;
  engines::testing::poison(poisoned.closed);
  // This gate is already closed from the first call, and the matching token must still drop the
  // request.
  gate.close_and_clear_answer(*live, 4);
  poisoned.close_and_clear_answer(*live, 4);  // poison ignored
  EXPECT_FALSE(live->close.lock()->has_value());
  EXPECT_TRUE(*poisoned.closed.lock());
}

TEST(OriginWire, ReadsObjectOrPairAndRefusesWhatIsNotAPane) {
  // The client run and sequence come before the session here, while the array form in the cases
  // below puts the session first.
  const V2OriginWire pane{"run-1", 2, 3};
  struct Case {
    const char* json;
    std::optional<V2OriginWire> origin;
    const char* error = "";
  };
  // The object and array forms may be mixed between the two levels. An unknown field is ignored in
  // the outer object but refused inside paneInstance. The upper bound is 2^53 - 1, so
  // 9007199254740992 is the first session too large.
  const Case cases[] = {
      {R"({"session":3,"paneInstance":{"clientRun":"run-1","sequence":2}})", pane},
      {R"({"paneInstance":["run-1",2],"session":3,"extra":true})", pane},
      {R"([3,{"sequence":2,"clientRun":"run-1"}])", pane},
      {R"([3,["run-1",2],4])", std::nullopt, "invalid length 3, expected fewer elements in array"},
      {R"([3])", std::nullopt, "invalid length 1, expected struct V2OriginWire with 2 elements"},
      {R"({"session":3})", std::nullopt, "missing field `paneInstance`"},
      {R"({"session":0,"paneInstance":["r",1]})", std::nullopt,
       "session must be an integer in 1..=9007199254740991, got 0"},
      {R"({"session":9007199254740992,"paneInstance":["r",1]})", std::nullopt,
       "session must be an integer in 1..=9007199254740991, got 9007199254740992"},
      {R"({"session":"3","paneInstance":["r",1]})", std::nullopt, "invalid type: string \"3\", expected u64"},
      {R"({"session":3,"paneInstance":["",1]})", std::nullopt, "client run id must be a non-empty string"},
      {R"({"session":3,"paneInstance":["r",0]})", std::nullopt,
       "paneInstance.sequence must be an integer in 1..=9007199254740991, got 0"},
      {R"({"session":3,"paneInstance":{"clientRun":"r","sequence":1,"x":1}})", std::nullopt,
       "unknown field `x`, expected `clientRun` or `sequence`"},
      {R"({"session":3,"paneInstance":{"sequence":1}})", std::nullopt, "missing field `clientRun`"},
      {R"({"session":3,"paneInstance":["r",1,2]})", std::nullopt, "invalid length 3, expected fewer elements in array"},
      {R"("pane")", std::nullopt, "invalid type: string \"pane\", expected struct V2OriginWire"},
  };
  for (const Case& c : cases) {
    auto read = read_origin_wire(base::Json::parse(c.json));
    if (c.origin) {
      // A failed ASSERT leaves the test here, so the next line does not dereference a missing
      // value; the remaining cases are then not run.
      ASSERT_TRUE(read.has_value()) << c.json << ": " << read.error().text();
      EXPECT_EQ(*read, *c.origin) << c.json;
    } else {
      ASSERT_FALSE(read.has_value()) << c.json;
      EXPECT_EQ(read.error().text(), c.error) << c.json;
    }
  }
}

}  // namespace
}  // namespace scrivlane::engines
