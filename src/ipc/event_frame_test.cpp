/*
 * Checks event framing and numbering by sending events through emit_framed_event into a recording
 * emitter and then reading back what arrived. The sequence belongs to the whole process, so each
 * test first sets the next value and the fixture puts it back afterwards. Between them the tests
 * cover the JSON text of each scope, ordering under contention, and the end of the number range.
 */
#include "ipc/event_frame.h"

#include <thread>

#include <gtest/gtest.h>

#include "ipc/testing/recording_emitter.h"

namespace scrivlane::ipc {
namespace {

using testing::RecordingEmitter;

class EventFrameTest : public ::testing::Test {
 protected:
  // Without this reset a later test in the same process would inherit the exhausted sequence that
  // the last-value test leaves behind.
  void TearDown() override { set_event_sequence_for_testing(1); }
};

TEST_F(EventFrameTest, FramesStartWithTheSequenceValueAndTheScope) {
  struct Case {
    EventScope scope;
    std::string frame;
  };
  const Case cases[] = {
      {EventScope::app(), R"({"eventSeq":5,"scope":{"kind":"app"}})"},
      {EventScope::document(7), R"({"eventSeq":6,"scope":{"kind":"document","session":7}})"},
      {EventScope::pane(7, R"({"discussion":"d1","instance":2})"),
       R"({"eventSeq":7,"scope":{"kind":"pane","session":7,"paneInstance":{"discussion":"d1","instance":2}}})"},
      {EventScope::external_current(), R"({"eventSeq":8,"scope":{"kind":"external-current"}})"},
  };
  // The frames above spell out the values 5 to 8, so this start and the order of the cases must
  // change together. The payload event sent after the loop then draws 9.
  set_event_sequence_for_testing(5);
  RecordingEmitter emitter;
  for (const Case& c : cases) {
    EXPECT_TRUE(emit_framed_event(emitter, "v2-test", c.scope, nullptr).sent());
  }
  EmitOutcome last =
      emit_framed_event(emitter, "v2-test", EventScope::app(), [](base::JsonWriter& w) { w.key("payload").uint(1); });
  EXPECT_EQ(last.event_seq, 9u);
  auto events = emitter.events();
  ASSERT_EQ(events.size(), 5u);
  // Compares the whole text, so member order and the absence of spaces are checked too.
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(events[i].payload, cases[i].frame);
  EXPECT_EQ(events[4].payload, R"({"eventSeq":9,"scope":{"kind":"app"},"payload":1})");
  EXPECT_EQ(events[4].name, "v2-test");
}

TEST_F(EventFrameTest, ValuesFromManyThreadsAreDistinctAndReachTheEmitterInOrder) {
  set_event_sequence_for_testing(1);
  RecordingEmitter emitter;
  constexpr int kThreads = 4;
  constexpr int kEach = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kEach; ++i) emit_framed_event(emitter, "v2-test", EventScope::app(), nullptr);
    });
  }
  // All senders must finish before the events are read, or the count below could fall short of 4 *
  // 200 = 800.
  for (auto& th : threads) th.join();
  auto events = emitter.events();
  ASSERT_EQ(events.size(), size_t{kThreads * kEach});
  for (size_t i = 0; i < events.size(); ++i) {
    // Starting from 1, index 0 must hold 1 and index 799 must hold 800; a duplicate, a gap or a
    // swap breaks the match at some index.
    EXPECT_EQ(events[i].json()["eventSeq"], i + 1) << "emitted out of order at " << i;
  }
}

TEST_F(EventFrameTest, TheLastValueIsTwoToTheFiftyThirdMinusOne) {
  // Leaves exactly two values to draw: 9007199254740990 and 9007199254740991.
  set_event_sequence_for_testing(base::kMaxSafeInteger - 1);
  RecordingEmitter emitter;
  emitter.fail_from_now();
  // This failed emission still uses up 9007199254740990, which is why the next one gets the last
  // value instead of a retry of the same number.
  EmitOutcome failed = emit_framed_event(emitter, "v2-test", EventScope::app(), nullptr);
  EXPECT_EQ(failed.status, EmitOutcome::Status::EmitFailed);
  EXPECT_EQ(failed.error->text(), "emit failed");
  emitter.fail_from_now(false);

  EmitOutcome last = emit_framed_event(emitter, "v2-test", EventScope::app(), nullptr);
  EXPECT_TRUE(last.sent());
  EXPECT_EQ(last.event_seq, 9007199254740991u);
  EXPECT_EQ(emit_framed_event(emitter, "v2-test", EventScope::app(), nullptr).status, EmitOutcome::Status::Exhausted);
  // The temporary holds the lock until the end of this statement; it can be taken here because
  // emit_framed_event released it on the exhausted path as well.
  EXPECT_EQ(EventSequenceLock().draw(), std::nullopt);
  auto events = emitter.events();
  // The recorder also keeps the attempt it was told to fail, so the two events are the failed one
  // and the last one.
  ASSERT_EQ(events.size(), 2u) << "nothing is sent once the sequence is exhausted";
  EXPECT_EQ(events[1].payload, R"({"eventSeq":9007199254740991,"scope":{"kind":"app"}})");
}

}  // namespace
}  // namespace scrivlane::ipc
