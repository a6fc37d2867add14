/*
 * Checks the order and the side effects of sending a turn: the engine's input first, the live
 * record next, the file last. Engines are started directly for a pane, or a pane is bound to a
 * discussion without one, so each reason for "not-sent" can be produced alone. Files are read back
 * after the calls to show what was and was not recorded.
 */
#include "discussions/commands/send_turn.h"

#include "discussions/commands/stop_turn.h"
#include "discussions/commands/testing/discussion_command_fixture.h"
#include "platform/fault_plan.h"

namespace scrivlane::discussions::commands {
namespace {

using testing::json;

class SendTurn : public testing::DiscussionCommandTest {
 protected:
  json send_payload(const std::string& id, const std::string& text, uint64_t sequence = 1) const {
    json p = payload(id, sequence);
    p["text"] = text;
    return p;
  }
  const json sent = {{"delivery", "sent"}, {"persistError", nullptr}};
  const json not_sent = {{"delivery", "not-sent"}, {"persistError", nullptr}};
};

TEST_F(SendTurn, TheTextReachesTheEngineFirstAndTheRecordThen) {
  // The engine's input goes into this file, so the messages can be compared byte for byte.
  const std::string input = world.dir / "input.jsonl";
  auto engine = start_engine(record_of("t1"), 1, input);
  EXPECT_EQ(call(kSendTurnCommand, send_payload("t1", "Why \"this\"?")).value, sent);
  // An empty text is a message like any other: it is written, and it is recorded as a second turn.
  EXPECT_EQ(call(kSendTurnCommand, send_payload("t1", "")).value, sent);
  EXPECT_TRUE(engine->watch_state->turn_in_flight());
  // Ends the child, which completes the input file for the comparison and prepares the failed
  // write at the end of the test.
  end_input(*engine);
  EXPECT_EQ(platform::testing::read_text(input),
            R"({"message":{"content":[{"text":"Why \"this\"?","type":"text"}],"role":"user"},"type":"user"})"
            "\n"
            R"({"message":{"content":[{"text":"","type":"text"}],"role":"user"},"type":"user"})"
            "\n");
  const auto saved = on_disk("t1");
  ASSERT_EQ(saved.turns.size(), 2u);
  EXPECT_EQ(saved.turns[0].role, "user");
  EXPECT_EQ(saved.turns[0].text, "Why \"this\"?");
  EXPECT_EQ(saved.turns[1].text, "");
  EXPECT_FALSE(saved.turns[0].error);

  // The child is gone: the write fails and nothing is recorded.
  EXPECT_EQ(call(kSendTurnCommand, send_payload("t1", "late")).value, not_sent);
  EXPECT_EQ(on_disk("t1").turns.size(), 2u);
}

TEST_F(SendTurn, WithoutADeliverableEngineNothingIsRecorded) {
  place(record_of("n1"));
  bind(1, "n1");
  // Comparing the whole file also shows that no save touched its time of update.
  const std::string before = platform::testing::read_text(path_of("n1"));
  EXPECT_EQ(call(kSendTurnCommand, send_payload("n1", "hello")).value, not_sent);
  EXPECT_EQ(platform::testing::read_text(path_of("n1")), before);

  auto engine = start_engine(record_of("o1"), 1);
  // Pane 2 is bound to the discussion and so is admitted; the refusal comes from the check that
  // the engine belongs to the sending pane.
  bind(2, "o1");
  EXPECT_EQ(call(kSendTurnCommand, send_payload("o1", "hi", 2)).value, not_sent);  // another pane's engine
  engines::testing::request_close(*engine, "distilled");
  EXPECT_EQ(call(kSendTurnCommand, send_payload("o1", "hi")).value, not_sent);  // closing
  EXPECT_TRUE(on_disk("o1").turns.empty());

  // After a stop the pane keeps the discussion but has no engine to send to.
  auto stopped = start_engine(record_of("s1"), 3);
  // Puts a turn in flight without any text, so that the stop reports a halt.
  stopped->watch_state->note_turn_sent();
  ASSERT_EQ(call(kStopTurnCommand, payload("s1", 3)).value["halted"], true);
  EXPECT_EQ(call(kSendTurnCommand, send_payload("s1", "more", 3)).value, not_sent);
}

TEST_F(SendTurn, AFailedSaveIsReportedBesideTheDeliveryAndADeletedFileStaysDeleted) {
  auto engine = start_engine(record_of("f1"), 1);
  {
    platform::ScopedFaultPlan plan;
    // The save breaks at its rename, so the old file stays in place untouched. The plan ends with
    // this block and later saves work again.
    plan.fail(platform::FileOp::Rename);
    EXPECT_EQ(call(kSendTurnCommand, send_payload("f1", "kept in memory")).value,
              json({{"delivery", "sent"},
                    {"persistError", {{"code", "write-failed"}, {"detail", "Input/output error (os error 5)"}}}}));
  }
  EXPECT_TRUE(on_disk("f1").turns.empty());
  // The turn is still in memory although the file lacks it.
  EXPECT_EQ(engine->discussion->record.lock()->turns.size(), 1u);

  // With the record marked as deleted, the save succeeds without writing: the reply carries no
  // error and the file does not come back.
  engines::discussion_runtime(path_of("f1"))->io_lock.lock()->deleted = true;
  std::filesystem::remove(path_of("f1"));
  EXPECT_EQ(call(kSendTurnCommand, send_payload("f1", "gone")).value, sent);
  EXPECT_FALSE(exists("f1"));
}

}  // namespace
}  // namespace scrivlane::discussions::commands
