/*
 * Drives the stop command through the fixture against engines that are real child processes. Each
 * engine is started bound to a pane, and note_turn_sent puts a turn in flight without writing to
 * the child. The results are read from the reply, the emitted events, the registry and the child
 * itself, so a stop that only answers correctly would not pass.
 */
#include "discussions/commands/stop_turn.h"

#include <limits>

#include "discussions/commands/get_discussion.h"
#include "discussions/commands/testing/discussion_command_fixture.h"

namespace scrivlane::discussions::commands {
namespace {

using testing::json;

class StopTurn : public testing::DiscussionCommandTest {};

TEST_F(StopTurn, HaltsTheStreamingTurnOnceAndLeavesAnIdleEngineRunning) {
  // No turn is noted for this engine, so the stop ends at the turn_in_flight check. It sits on
  // pane 2 to leave pane 1 for "s1".
  auto idle = start_engine(record_of("idle"), 2);
  EXPECT_EQ(call(kStopTurnCommand, payload("idle", 2)).value, json({{"halted", false}, {"haltedEventSeq", nullptr}}));
  EXPECT_TRUE(running(*idle));
  EXPECT_TRUE(registered("idle"));

  auto engine = start_engine(record_of("s1"), 1);
  engine->discussion->committed_turn_revision->store(4);
  engine->watch_state->note_turn_sent();
  auto answer = call(kStopTurnCommand, payload("s1"));
  ASSERT_TRUE(answer.ok) << answer.value;
  EXPECT_EQ(answer.value["halted"], true);
  const auto halted = events("v2-discussion-stream");
  ASSERT_EQ(halted.size(), 1u);
  EXPECT_EQ(answer.value["haltedEventSeq"], halted[0]["eventSeq"]);
  EXPECT_EQ(halted[0]["payload"]["kind"], "halted");
  EXPECT_EQ(halted[0]["payload"]["reason"], "stopped");
  EXPECT_EQ(halted[0]["payload"]["id"], "s1");
  // halt_turn writes the revision as "__v2TurnRevision", while the event the pane receives carries
  // it as "turnRevision": 4 committed, so 5.
  EXPECT_EQ(halted[0]["payload"]["turnRevision"], 5);
  EXPECT_TRUE(halted[0]["payload"]["silentSeconds"].is_number_unsigned());
  EXPECT_FALSE(registered("s1"));
  EXPECT_TRUE(engines::testing::killed_by_sigkill(*engine));
  EXPECT_EQ(on_disk("s1").state, "open");  // the record is not touched

  // The pane keeps the discussion: a second stop finds no engine.
  EXPECT_EQ(call(kStopTurnCommand, payload("s1")).value, json({{"halted", false}, {"haltedEventSeq", nullptr}}));
  // Stopping removes the engine but not the pane's binding or the record, so the discussion can
  // still be read.
  EXPECT_TRUE(call(kGetDiscussionCommand, payload("s1")).ok);
  EXPECT_EQ(events("v2-discussion-stream").size(), 1u);
  EXPECT_TRUE(running(*idle));
}

TEST_F(StopTurn, TheRevisionSaturatesAndAnUnsentEventStillStops) {
  auto engine = start_engine(record_of("max"), 1);
  engine->discussion->committed_turn_revision->store(std::numeric_limits<uint64_t>::max());
  engine->watch_state->note_turn_sent();
  auto answer = call(kStopTurnCommand, payload("max"));
  ASSERT_TRUE(answer.ok) << answer.value;
  // A plain increment of the largest 64-bit value would wrap to 0; the revision stays at
  // 18446744073709551615.
  EXPECT_EQ(events("v2-discussion-stream").at(0)["payload"]["turnRevision"], 18446744073709551615ull);

  auto quiet = start_engine(record_of("quiet"), 2);
  quiet->watch_state->note_turn_sent();
  *quiet->event_owner->origin.lock() = std::nullopt;  // no pane receives its events
  EXPECT_EQ(call(kStopTurnCommand, payload("quiet", 2)).value, json({{"halted", true}, {"haltedEventSeq", nullptr}}));
  EXPECT_FALSE(registered("quiet"));
}

TEST_F(StopTurn, RefusesAnotherPaneAClosingDiscussionAndABadId) {
  auto engine = start_engine(record_of("o1"), 1);
  engine->watch_state->note_turn_sent();
  // Pane 2 is bound to "o1" as well, so it is the engine's owner, still pane 1, that makes the
  // call fail.
  bind(2, "o1");
  EXPECT_EQ(call(kStopTurnCommand, payload("o1", 2)).value,
            json({{"code", "stale-pane"}, {"detail", "discussion is owned by another pane"}}));
  engines::testing::request_close(*engine, "distilled");
  // Ownership is checked before the pending close, so only the owning pane 1 can get this answer.
  EXPECT_EQ(call(kStopTurnCommand, payload("o1")).value,
            json({{"code", "invalid-target"}, {"detail", "discussion is closing"}}));
  // Both refusals came before the gate was touched, so the turn goes on and no event was sent.
  EXPECT_TRUE(running(*engine));
  EXPECT_TRUE(events("v2-discussion-stream").empty());

  // The binding is made first so that a missing one cannot be the cause of the refusal. No record
  // or engine exists for this id.
  bind(3, "bad.id");
  EXPECT_EQ(call(kStopTurnCommand, payload("bad.id", 3)).value,
            json({{"code", "invalid-target"}, {"detail", "invalid discussion id"}}));
}

}  // namespace
}  // namespace scrivlane::discussions::commands
