/*
 * Checks which snapshot stays pending, what an acknowledgement clears, and how the delivery loop
 * repeats, backs off and drops. Most cases call the queue and acknowledgement functions directly
 * and read a recording emitter. The loop test replaces real pauses with StepSleeper, which holds
 * the loop at each pause so that sends can be counted exactly. The last test runs the real thread
 * with real sleeps.
 */
#include "store/snapshot_delivery.h"

#include <thread>

#include <gtest/gtest.h>

#include "ipc/testing/recording_emitter.h"

namespace scrivlane::store {
namespace {

using namespace std::chrono_literals;
using ipc::testing::RecordingEmitter;

std::shared_ptr<const DocumentSnapshot> snap(uint64_t epoch, uint64_t rev) {
  auto s = std::make_shared<DocumentSnapshot>();
  s->epoch = epoch;
  s->rev = rev;
  return s;
}

class SnapshotDeliveryTest : public ::testing::Test {
 protected:
  // The event sequence is shared by the process. Resetting it lets a test expect eventSeq 1 first,
  // and keeps a sequence exhausted by one test from silencing the next.
  void SetUp() override { ipc::set_event_sequence_for_testing(1); }
  void TearDown() override { ipc::set_event_sequence_for_testing(1); }

  DocumentSnapshotDeliveryState state;
  RecordingEmitter emitter;
};

TEST_F(SnapshotDeliveryTest, AnOlderSnapshotNeverReplacesANewerOneButIsSentOnce) {
  queue_document_snapshot(state, emitter, snap(3, 10));
  queue_document_snapshot(state, emitter, snap(3, 9));
  EXPECT_EQ(state.pending()->rev, 10u);
  // The rev falls from 10 to 2, but the greater epoch decides, so this one replaces the pending
  // snapshot.
  queue_document_snapshot(state, emitter, snap(4, 2));
  EXPECT_EQ(state.pending()->epoch, 4u);

  auto events = emitter.events();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].name, "v2-document-snapshot-changed");
  EXPECT_EQ(events[0].payload,
            R"({"eventSeq":1,"scope":{"kind":"document","session":3},"payload":)" + snap(3, 10)->to_json() + "}");
  EXPECT_EQ(events[1].json()["payload"]["rev"], 9);

  // Not sent, but pending: an epoch that is no session, and any snapshot once the sequence is
  // exhausted.
  queue_document_snapshot(state, emitter, snap(0, 50));
  ipc::set_event_sequence_for_testing(base::kMaxSafeInteger, false);
  queue_document_snapshot(state, emitter, snap(5, 1));
  EXPECT_EQ(emitter.count(), 3u);
  // The slot is filled before a sequence number is drawn, so the unsent snapshot is still there
  // for the loop to retry.
  EXPECT_EQ(state.pending()->epoch, 5u);
}

TEST_F(SnapshotDeliveryTest, AcknowledgementClearsWhatItCovers) {
  struct Case {
    uint64_t epoch, rev;
    bool cleared;
  };
  // Against an acknowledgement of (3, 10): the exact match and the older session are covered
  // despite rev 99, while a later rev and a later session are not.
  const Case cases[] = {{3, 10, true}, {2, 99, true}, {3, 11, false}, {4, 1, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.epoch << "/" << c.rev);
    DocumentSnapshotDeliveryState fresh;
    queue_document_snapshot(fresh, emitter, snap(c.epoch, c.rev));
    EXPECT_EQ(clear_acknowledged_snapshot(fresh, 3, 10), c.cleared);
    EXPECT_EQ(fresh.pending() == nullptr, c.cleared);
  }
}

// Stands in for the loop's pauses: records each and holds the loop until the test lets it go.
class StepSleeper {
 public:
  void sleep(std::chrono::milliseconds d) {
    std::unique_lock lock(mu_);
    // Recorded before blocking, so a test that sees the new count knows the loop is held in this
    // pause.
    waits_.push_back(d);
    cv_.notify_all();
    // Permits are counted, so one granted before the loop gets here is not lost.
    cv_.wait(lock, [&] { return permits_ > 0; });
    --permits_;
  }
  // Lets the current pause end and waits until the loop pauses again (false when it waits for a
  // snapshot instead).
  bool step(std::chrono::milliseconds patience = 2s) {
    std::unique_lock lock(mu_);
    // Counted under the same lock that grants the permit, so the loop cannot add its next pause
    // before the count is taken.
    size_t seen = waits_.size();
    ++permits_;
    cv_.notify_all();
    return cv_.wait_for(lock, patience, [&] { return waits_.size() > seen; });
  }
  bool wait_for_pauses(size_t n) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, 10s, [&] { return waits_.size() >= n; });
  }
  std::vector<std::chrono::milliseconds> waits() {
    std::lock_guard lock(mu_);
    return waits_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::chrono::milliseconds> waits_;
  int permits_ = 0;
};

TEST_F(SnapshotDeliveryTest, RepeatsUntilAcknowledgedAndDropsWhenTheSessionIsGone) {
  DocState doc_state;
  OpenDocument doc;
  doc.session = *next_document_session();
  // Read now because doc is moved into the state on the next line.
  const uint64_t s = doc.session;
  doc_state.lock()->set_open(std::move(doc));

  StepSleeper sleeper;
  std::stop_source stop;
  std::thread loop([&] {
    run_snapshot_delivery(state, doc_state, emitter,
                          {[&](std::chrono::milliseconds d) { sleeper.sleep(d); }, stop.get_token()});
  });

  queue_document_snapshot(state, emitter, snap(s, 10));
  ASSERT_TRUE(sleeper.wait_for_pauses(1));
  // The one event is the queue's own send; the loop pauses before it sends.
  EXPECT_EQ(emitter.count(), 1u);

  // A poisoned DocState skips a pass and lengthens the pause.
  try {
    // The exception destroys the guard during unwinding, which is what poisons the lock.
    auto held = doc_state.lock();
    throw std::runtime_error("unwinding");
  } catch (const std::runtime_error&) {
  }
  ASSERT_TRUE(sleeper.step());
  EXPECT_EQ(emitter.count(), 1u);
  doc_state.clear_poison();

  // The first two pauses, 50 and 100 ms, came before this. Six passes add six pauses, making
  // eight, and six sends, making seven events.
  for (int i = 0; i < 6; ++i) ASSERT_TRUE(sleeper.step());
  EXPECT_EQ(sleeper.waits(),
            (std::vector<std::chrono::milliseconds>{50ms, 100ms, 200ms, 400ms, 800ms, 1600ms, 2000ms, 2000ms}));
  auto events = emitter.events();
  ASSERT_EQ(events.size(), 7u);
  for (size_t i = 1; i < events.size(); ++i) {
    EXPECT_EQ(events[i].json()["payload"]["rev"], 10);
    EXPECT_GT(events[i].json()["eventSeq"], events[i - 1].json()["eventSeq"]);
  }

  // Acknowledged: nothing more is sent, and the next snapshot starts again at 50 ms.
  EXPECT_TRUE(clear_acknowledged_snapshot(state, s, 10));
  // The held pause ends, the loop finds the slot empty and waits for a snapshot, so no ninth pause
  // is recorded.
  EXPECT_FALSE(sleeper.step(300ms));
  EXPECT_EQ(emitter.count(), 7u);
  queue_document_snapshot(state, emitter, snap(s, 11));
  ASSERT_TRUE(sleeper.wait_for_pauses(9));
  EXPECT_EQ(sleeper.waits().back(), 50ms);
  EXPECT_EQ(emitter.count(), 8u);

  // The document closes: the pending snapshot is dropped without a word.
  doc_state.lock()->set_empty();
  // Waiting out the 300 ms also gives the loop time to notice the missing session and empty the
  // slot.
  EXPECT_FALSE(sleeper.step(300ms));
  EXPECT_EQ(state.pending(), nullptr);
  EXPECT_EQ(emitter.count(), 8u);

  // The loop is now waiting on the slot, where a stop request wakes it. Held in a StepSleeper
  // pause, it would need a permit before it could see the stop.
  stop.request_stop();
  loop.join();
}

TEST_F(SnapshotDeliveryTest, TheDeliveryThreadStartsOnceAndRepeats) {
  auto shared_state = std::make_shared<DocumentSnapshotDeliveryState>();
  auto doc_state = std::make_shared<DocState>();
  auto recorder = std::make_shared<RecordingEmitter>();
  OpenDocument doc;
  doc.session = *next_document_session();
  const uint64_t s = doc.session;
  doc_state->lock()->set_open(std::move(doc));

  EXPECT_EQ(start_snapshot_delivery(shared_state, doc_state, recorder), true);
  EXPECT_EQ(start_snapshot_delivery(shared_state, doc_state, recorder), false);
  queue_document_snapshot(*shared_state, *recorder, snap(s, 1));
  // The first event comes from the queue call, so the second proves that the thread is running.
  ASSERT_TRUE(recorder->wait_for_count(2)) << "sent at once and again about 50 ms later";
  EXPECT_EQ(recorder->events()[1].json()["payload"]["rev"], 1);
  // Let it go quiet: the session closes and the thread drops the snapshot.
  doc_state->lock()->set_empty();
}

}  // namespace
}  // namespace scrivlane::store
