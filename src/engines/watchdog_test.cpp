/*
 * Runs the watchdog against a sleeping child process and a hand-moved clock, so minutes of silence
 * pass at once. Two tests start the watchdog thread and step it by counting its waits; the other
 * two call halt_if_stalled directly to pin the answers of its locked checks.
 */
#include "engines/watchdog.h"

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "engines/engine_threads.h"
#include "engines/testing/manual_wait_clock.h"
#include "engines/testing/script_engines.h"
#include "engines/testing/sleeping_engines.h"
#include "ipc/event_frame.h"
#include "platform/testing/temp_dir.h"

namespace scrivlane::engines {
namespace {

using base::Json;

constexpr uint64_t kToken = 7;

// A registered engine running "sleep 60" whose watch runs on a clock the test moves.
class Watchdog : public ::testing::Test {
 protected:
  Watchdog() {
    ipc::set_event_sequence_for_testing(1);
    engine_ = register_engine(kToken);
  }
  // Closing the watch comes first: it makes a watchdog that is still asleep return, and the wait
  // for the engine threads relies on that, since the clock no longer moves.
  ~Watchdog() override {
    watch_->close();
    testing::wait_for_engine_threads();
    ipc::set_event_sequence_for_testing(1'000'000);
  }

  // Every engine goes in under "d1" and shares the one watch, so a second call stands for a newer
  // generation of the same discussion.
  std::shared_ptr<EngineProcess> register_engine(uint64_t token) {
    auto engine = std::make_shared<EngineProcess>(live_, token, V2OriginWire{"run-1", 4, 2},
                                                  testing::spawn_sleeping_child(), watch_);
    EngineRegistry::insert(*host_.discuss->registry.lock(), "d1", engine);
    return engine;
  }
  WatchdogState state(uint64_t token = kToken) { return {host_, live_->path, "d1", watch_, token}; }

  platform::testing::TempDir dir_;
  // Declaration order matters from here: watch_ is built from clock_, host_ from events_ and live_
  // from dir_.
  testing::ManualWaitClock clock_;
  std::shared_ptr<WatchState> watch_ = std::make_shared<WatchState>(clock_);
  std::shared_ptr<ipc::testing::RecordingEmitter> events_ = std::make_shared<ipc::testing::RecordingEmitter>();
  EngineHost host_{events_, std::make_shared<DiscussState>(), nullptr};
  std::shared_ptr<LiveDiscussion> live_ = testing::make_live_discussion(dir_.path(), "d1");
  std::shared_ptr<EngineProcess> engine_;
};

TEST_F(Watchdog, HaltsATurnSilentForTwoMinutesOnce) {
  watch_->note_turn_sent();
  ASSERT_TRUE(spawn_watchdog(state()));
  // The clock may move only once the watchdog sleeps. Moved earlier, the first check would already
  // see 119,900 ms, and the second wait expected below would not come.
  clock_.await_waits(1);
  clock_.set(119'900);
  clock_.await_waits(2);  // woken, checked again and asleep for the last 100 ms
  EXPECT_EQ(events_->count(), 0u);
  EXPECT_TRUE(testing::still_running(*engine_));

  clock_.set(120'000);
  testing::wait_for_engine_threads();
  ASSERT_EQ(events_->count(), 1u);
  // The payload shows as turnRevision what the watchdog put in as __v2TurnRevision.
  EXPECT_EQ(events_->events()[0].json()["payload"],
            Json::parse(R"({"id":"d1","kind":"halted","reason":"stalled","silentSeconds":120,"turnRevision":1})"));
  EXPECT_TRUE(testing::killed_by_sigkill(*engine_));
  EXPECT_FALSE(testing::is_registered(*host_.discuss, "d1", *engine_));
  EXPECT_TRUE(*engine_->stream_gate->closed.lock());
  EXPECT_TRUE(watch_->closed());
}

TEST_F(Watchdog, NeverHaltsAnEngineWithoutATurnInFlight) {
  ASSERT_TRUE(spawn_watchdog(state()));
  clock_.await_waits(1);
  // Far beyond 120,000 ms, so the sleep runs out; without a turn in flight the loop simply starts
  // another full wait, the second one counted below.
  clock_.set(10'000'000);
  clock_.await_waits(2);
  EXPECT_EQ(events_->count(), 0u);
  EXPECT_TRUE(testing::still_running(*engine_));
}

TEST_F(Watchdog, TheLockedRecheckKeepsWatchingWhenTheTurnMovedOn) {
  watch_->note_turn_sent();
  clock_.set(120'000);
  watch_->note_output();  // output between the first check and the locked one
  WatchdogState s = state();
  EXPECT_EQ(halt_if_stalled(s), StallCheck::KeepWatching);
  // The silence is back at 120 seconds here, so only the ended turn can give KeepWatching.
  clock_.set(240'000);
  watch_->note_turn_ended();
  EXPECT_EQ(halt_if_stalled(s), StallCheck::KeepWatching);
  EXPECT_EQ(events_->count(), 0u);
  EXPECT_TRUE(testing::still_running(*engine_));
}

TEST_F(Watchdog, LeavesANewerEngineAndAClosedGateAlone) {
  watch_->note_turn_sent();
  // A turn silent for 200 seconds would be halted, so each End below comes from the engine's
  // identity or its gate.
  clock_.set(200'000);
  auto newer = register_engine(kToken + 1);
  WatchdogState s = state();
  WatchdogState newer_state = state(kToken + 1);
  EXPECT_EQ(halt_if_stalled(s), StallCheck::End);
  EXPECT_TRUE(testing::still_running(*newer));
  *newer->stream_gate->closed.lock() = true;
  EXPECT_EQ(halt_if_stalled(newer_state), StallCheck::End);
  EXPECT_TRUE(testing::still_running(*newer));
  EXPECT_EQ(events_->count(), 0u);
}

}  // namespace
}  // namespace scrivlane::engines
