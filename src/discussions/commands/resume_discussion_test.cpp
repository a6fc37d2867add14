/*
 * Drives the resume command against scripted fake engines and records placed on disk. One group of
 * tests checks what becomes of an engine: handed over while it runs, started again on its stored
 * session, or started fresh and given the old transcript. The other checks that refusals and
 * failed starts leave the record as it was. Results are read from three places: the reply, the
 * arguments and input lines the fake logged, and the record file. The fake runs as a process of
 * its own, so tests that need its input poll the log up to a deadline.
 */
#include "discussions/commands/resume_discussion.h"

#include "discussions/commands/get_discussion.h"
#include "discussions/commands/send_turn.h"
#include "discussions/commands/stop_turn.h"
#include "discussions/commands/testing/discussion_command_fixture.h"
#include "discussions/live_discussion_handle.h"
#include "engines/discussion_prompts.h"
#include "engines/engine_launch.h"
#include "platform/testing/loopback_http_server.h"
#include "platform/testing/memory_secret_store.h"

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
  // Sending takes the same session, pane and discussion fields as resuming, with the text added.
  json send_payload(const std::string& id, uint64_t sequence) const {
    json p = payload(id, sequence);
    p["text"] = "next";
    return p;
  }
};

// Pane 1 spawns the discussion and pane 2 resumes it while the engine still runs. The script
// answers one message, so the reply's events show which pane the engine now reports to.
TEST_F(ResumeDiscussion, ARunningEngineIsHandedToTheAskingPane) {
  FakeScript script;
  script.claude_init().read();
  answer(script, "to the new pane").read_to_eof();
  claude(script);
  const std::string id = spawn_chat(1);
  auto handed = resume(id, 2);
  ASSERT_TRUE(handed.ok) << handed.value;
  EXPECT_EQ(handed.value["live"], true);
  // Even a plain read from pane 1 is refused after the hand-over, not just a send.
  EXPECT_EQ(call(kGetDiscussionCommand, payload(id, 1)).value, json({{"code", "stale-pane"}}));
  EXPECT_EQ(call(kSendTurnCommand, send_payload(id, 2)).value["delivery"], "sent");
  const json turn = wait_event("v2-discussion-stream", [](const json& e) { return e["payload"]["kind"] == "turn"; });
  // The send above proves that pane 2 may write to the engine; this proves that the engine's
  // events are addressed to pane 2 as well.
  EXPECT_EQ(turn["scope"]["paneInstance"]["sequence"], 2) << turn;
  EXPECT_EQ(resume(id, 2).value, handed.value);  // the same request again: replayed
}

TEST_F(ResumeDiscussion, AStoppedPaneResumesItsDiscussionOnANewEngine) {
  const std::string agent = claude(FakeScript().claude_init("first").read_to_eof());
  const std::string id = spawn_chat(1);
  engine_runs(agent, 1);
  // The session id "first" has to be reported before the stop, or the resume would have no session
  // to continue.
  wait_event("v2-discussion-stream", [](const json& e) { return e["payload"]["kind"] == "init"; });
  // Marks a turn as in flight without writing any text, so that the stop below has something to
  // halt.
  engines->registry.get(id).value()->watch_state->note_turn_sent();
  ASSERT_EQ(call(kStopTurnCommand, payload(id, 1)).value["halted"], true);
  auto resumed = resume(id, 1);
  ASSERT_TRUE(resumed.ok) << resumed.value;
  // Run 0 belongs to the spawn and run 1 to the resume, so the arguments of run 1 are examined.
  const auto runs = engine_runs(agent, 2);
  ASSERT_EQ(runs.size(), 2u);
  auto flag = std::find(runs[1].args.begin(), runs[1].args.end(), "--resume");
  // Without the flag, find gives end() and the read of the following argument would be out of
  // bounds, hence ASSERT.
  ASSERT_NE(flag, runs[1].args.end());
  EXPECT_EQ(*(flag + 1), "first");
  EXPECT_EQ(call(kSendTurnCommand, send_payload(id, 1)).value["delivery"], "sent");
}

TEST_F(ResumeDiscussion, WithoutASessionTheTranscriptIsReplayedToAFreshEngine) {
  // The script has no init step, so this fake never reports a session; its first read takes the
  // recovery turn.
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
  // A run can be listed before its first input line is logged. The log is read again every 2 ms
  // for at most 20 seconds, and the ASSERT after the loop turns a timeout into a failure instead
  // of an index into an empty list.
  while (runs[0].stdin_lines.empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    runs = FakeEngines::engine_runs(agent);
  }
  ASSERT_FALSE(runs[0].stdin_lines.empty());
  EXPECT_NE(runs[0].stdin_lines[0].find("Context recovery"), std::string::npos) << runs[0].stdin_lines[0];
  EXPECT_NE(runs[0].stdin_lines[0].find("an old answer"), std::string::npos);
}

// An API engine keeps no agent session: its record's session id is dropped, not continued; the
// fresh child is handed the transcript as its history and its first turn asks it to go on.
TEST_F(ResumeDiscussion, AnApiRecordWithASessionIsRecoveredOnAFreshChild) {
  platform::testing::LoopbackHttpServer server;
  platform::testing::ScopedMemorySecretStore keys;
  std::filesystem::create_directories(fakes.root() + "/data/com.velto.scrivlane");
  // The settings name codex as the agent, while the record below belongs to the openai-compatible
  // engine. The resume follows the record, so the openai base URL is the one the child must
  // receive.
  std::ofstream(fakes.root() + "/data/com.velto.scrivlane/agent-settings.json")
      << R"({"agent":"codex","openai":{"baseUrl":")" + server.base_url() + R"(/v1"}})";
  const std::string api_child = fakes.place(fakes.root() + "/api-child", FakeScript().read().read().read_to_eof());
  // Setting the program returns the previous one, which this guard keeps and puts back on every
  // way out, including the early return of a failed ASSERT.
  struct Restore {
    std::string program;
    ~Restore() { engines::set_api_engine_program_for_testing(program); }
  } restore{engines::set_api_engine_program_for_testing(api_child)};

  auto file = record_of("a1");
  file.engine = "openai-compatible-v1";
  file.model = "local-model";
  file.session_id = "provider-session";
  file.turns = {{.role = "user", .text = "an old question", .ts = "t"},
                {.role = "assistant", .text = "an old answer", .ts = "t"}};
  place(file);
  auto resumed = resume("a1", 1);
  ASSERT_TRUE(resumed.ok) << resumed.value;
  auto runs = engine_runs(api_child, 1);
  ASSERT_EQ(runs.size(), 1u);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // Two lines are awaited: the first carries the base URL and the history, the second is the first
  // turn.
  while (runs[0].stdin_lines.size() < 2 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    runs = FakeEngines::engine_runs(api_child);
  }
  ASSERT_GE(runs[0].stdin_lines.size(), 2u);
  // The whole argument list is compared, so a session flag would fail here.
  EXPECT_EQ(runs[0].args, std::vector<std::string>{"--rv-api-engine"});
  EXPECT_EQ(json::parse(runs[0].stdin_lines[0])["baseUrl"], server.base_url() + "/v1");
  const std::string& first_turn = runs[0].stdin_lines[1];
  EXPECT_EQ(json::parse(first_turn)["message"]["content"][0]["text"], engines::kContinuingRequest) << first_turn;
  EXPECT_EQ(json::parse(runs[0].stdin_lines[0])["history"],
            json::parse(R"([{"role":"user","text":"an old question"},{"role":"assistant","text":"an old answer"}])"));
  // The id is gone from the saved record too, so a later resume cannot pick it up from the file.
  EXPECT_FALSE(on_disk("a1").session_id);
  for (const auto& line : runs[0].stdin_lines) EXPECT_EQ(line.find("provider-session"), std::string::npos) << line;
}

TEST_F(ResumeDiscussion, ADiscardedRecordWhoseStartFailsStaysDiscarded) {
  // This fake fails its version probe, which is answered as "discussion-cli-missing".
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

  // The failing probe is still in place, yet the code differs from the one for x1: the session id
  // "-x" is turned down before the probe is reached.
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
  // The mark and the missing file go together: the mark is what makes the answer "discussion was
  // deleted" and not that of an absent record.
  engines::discussion_runtime(path_of("gone"))->io_lock.lock()->deleted = true;
  std::filesystem::remove(path_of("gone"));
  EXPECT_EQ(resume("gone", 2).value, json({{"code", "discussion-failed"}, {"detail", "discussion was deleted"}}));

  place(record_of("closing"));
  // The close is set on the shared live object while no engine runs, so the pending close alone is
  // enough to refuse the resume.
  auto live = *live_discussion_handle(folder, world.source(), "closing");
  *live->close.lock() = engines::PendingClose{"distilled", std::nullopt, engines::kDetachedOwnerToken};
  EXPECT_EQ(resume("closing", 3).value, json({{"code", "invalid-target"}, {"detail", "discussion is closing"}}));
  EXPECT_EQ(resume("closing", 3).value, json({{"code", "invalid-target"}, {"detail", "discussion is closing"}}));
}

}  // namespace
}  // namespace scrivlane::discussions::commands
