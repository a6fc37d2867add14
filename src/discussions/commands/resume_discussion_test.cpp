#include "discussions/commands/resume_discussion.h"

#include "discussions/commands/get_discussion.h"
#include "discussions/commands/send_turn.h"
#include "discussions/commands/stop_turn.h"
#include "discussions/commands/testing/discussion_command_fixture.h"
#include "discussions/live_discussion_handle.h"

namespace scrivlane::discussions::commands {
namespace {

using engines::testing::FakeEngines;
using engines::testing::FakeScript;
using testing::json;

class ResumeDiscussion : public testing::FakeEngineCommandTest {
 protected:
  client::testing::CapturedAnswer resume(const std::string& id, uint64_t sequence) {
    return call(kResumeDiscussionCommand, payload(id, sequence));
  }
  json send_payload(const std::string& id, uint64_t sequence) const {
    json p = payload(id, sequence);
    p["text"] = "next";
    return p;
  }
};

TEST_F(ResumeDiscussion, ARunningEngineIsHandedToTheAskingPane) {
  FakeScript script;
  script.claude_init().read();
  answer(script, "to the new pane").read_to_eof();
  claude(script);
  const std::string id = spawn_chat(1);
  auto handed = resume(id, 2);
  ASSERT_TRUE(handed.ok) << handed.value;
  EXPECT_EQ(handed.value["live"], true);
  EXPECT_EQ(call(kGetDiscussionCommand, payload(id, 1)).value, json({{"code", "stale-pane"}}));
  EXPECT_EQ(call(kSendTurnCommand, send_payload(id, 2)).value["delivery"], "sent");
  const json turn = wait_event("v2-discussion-stream", [](const json& e) { return e["payload"]["kind"] == "turn"; });
  EXPECT_EQ(turn["scope"]["paneInstance"]["sequence"], 2) << turn;
  EXPECT_EQ(resume(id, 2).value, handed.value);  // the same request again: replayed
}

TEST_F(ResumeDiscussion, AStoppedPaneResumesItsDiscussionOnANewEngine) {
  const std::string agent = claude(FakeScript().claude_init("first").read_to_eof());
  const std::string id = spawn_chat(1);
  engine_runs(agent, 1);
  wait_event("v2-discussion-stream", [](const json& e) { return e["payload"]["kind"] == "init"; });
  engines->registry.get(id).value()->watch_state->note_turn_sent();
  ASSERT_EQ(call(kStopTurnCommand, payload(id, 1)).value["halted"], true);
  auto resumed = resume(id, 1);
  ASSERT_TRUE(resumed.ok) << resumed.value;
  const auto runs = engine_runs(agent, 2);
  ASSERT_EQ(runs.size(), 2u);
  auto flag = std::find(runs[1].args.begin(), runs[1].args.end(), "--resume");
  ASSERT_NE(flag, runs[1].args.end());
  EXPECT_EQ(*(flag + 1), "first");
  EXPECT_EQ(call(kSendTurnCommand, send_payload(id, 1)).value["delivery"], "sent");
}

TEST_F(ResumeDiscussion, WithoutASessionTheTranscriptIsReplayedToAFreshEngine) {
  const std::string agent = claude(FakeScript().read().read_to_eof());
  auto file = record_of("t1");
  file.turns = {{.role = "user", .text = "an old question", .ts = "t"},
                {.role = "assistant", .text = "an old answer", .ts = "t"}};
  place(file);
  ASSERT_TRUE(resume("t1", 1).ok);
  auto runs = engine_runs(agent, 1);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(std::find(runs[0].args.begin(), runs[0].args.end(), "--resume"), runs[0].args.end());
  // Its first turn is the recovery turn, once the fake has read it.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (runs[0].stdin_lines.empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    runs = FakeEngines::engine_runs(agent);
  }
  ASSERT_FALSE(runs[0].stdin_lines.empty());
  EXPECT_NE(runs[0].stdin_lines[0].find("Context recovery"), std::string::npos) << runs[0].stdin_lines[0];
  EXPECT_NE(runs[0].stdin_lines[0].find("an old answer"), std::string::npos);
}

TEST_F(ResumeDiscussion, ADiscardedRecordWhoseStartFailsStaysDiscarded) {
  claude(FakeScript().version(2));
  auto file = record_of("x1");
  file.state = "discarded";
  file.closed_at = "2026-02-01T00:00:00Z";
  place(file);
  EXPECT_EQ(resume("x1", 1).value["code"], "discussion-cli-missing");
  const auto saved = on_disk("x1");
  EXPECT_EQ(saved.state, "discarded");
  EXPECT_EQ(saved.closed_at, "2026-02-01T00:00:00Z");
  EXPECT_NE(saved.updated_at, "2026-01-01T00:00:00Z");  // saved again

  auto odd = record_of("x2");
  odd.state = "discarded";
  odd.closed_at = "2026-02-01T00:00:00Z";
  odd.session_id = "-x";
  place(odd);
  EXPECT_EQ(resume("x2", 2).value["code"], "discussion-spawn-failed");
  EXPECT_EQ(on_disk("x2").state, "discarded");
}

TEST_F(ResumeDiscussion, Refusals) {
  EXPECT_EQ(resume("bad.id", 1).value, json({{"code", "invalid-target"}, {"detail", "invalid discussion id"}}));

  place(record_of("gone"));
  engines::discussion_runtime(path_of("gone"))->io_lock.lock()->deleted = true;
  std::filesystem::remove(path_of("gone"));
  EXPECT_EQ(resume("gone", 2).value, json({{"code", "discussion-failed"}, {"detail", "discussion was deleted"}}));

  place(record_of("closing"));
  auto live = *live_discussion_handle(folder, world.source(), "closing");
  *live->close.lock() = engines::PendingClose{"distilled", std::nullopt, engines::kDetachedOwnerToken};
  EXPECT_EQ(resume("closing", 3).value, json({{"code", "invalid-target"}, {"detail", "discussion is closing"}}));
  EXPECT_EQ(resume("closing", 3).value, json({{"code", "invalid-target"}, {"detail", "discussion is closing"}}));
}

}  // namespace
}  // namespace scrivlane::discussions::commands
