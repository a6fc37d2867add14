/*
 * Runs the distill and discard commands against a scripted fake agent and checks the answer, the
 * events and the record on disk. spawn_chat gives a discussion with a running engine, while place
 * and bind put a record on disk and tie it to a pane with no engine. A null answer may come before
 * the engine has replied, so tests that expect a summary wait for the closed event before they
 * read the record.
 */
#include "discussions/commands/distill_discussion.h"

#include "discussions/commands/testing/discussion_command_fixture.h"
#include "discussions/live_discussion_handle.h"
#include "engines/discussion_prompts.h"
#include "platform/fault_plan.h"

namespace scrivlane::discussions::commands {
namespace {

using engines::testing::FakeEngines;
using engines::testing::FakeScript;
using testing::json;

class DistillDiscussion : public testing::FakeEngineCommandTest {
 protected:
  // Matching on the id keeps the closed event of another discussion from ending the wait.
  json closed_event(const std::string& id) {
    return wait_event("v2-discussion-closed", [&](const json& e) { return e["payload"]["id"] == id; });
  }
  std::string journal() const {
    return platform::testing::read_text(std::filesystem::path(folder).parent_path() / "journal.jsonl");
  }
};

// Covers the running road: the request goes to the engine that is already there, so one run of the
// agent is expected and no second launch.
TEST_F(DistillDiscussion, TheRunningEngineSummarisesAndTheCloseCompletes) {
  FakeScript script;
  // The agent announces session s-1, reads one line, which is the closing request, answers it and
  // then stays until its input ends.
  script.claude_init("s-1").read();
  answer(script, "- a claim\nSources: https://example.org/a and http://example.net/b").read_to_eof();
  const std::string agent = claude(script);
  const std::string id = spawn_chat();
  EXPECT_EQ(call(kDistillDiscussionCommand, payload(id)).value, json(nullptr));
  const json closed = closed_event(id);
  EXPECT_EQ(closed["payload"], json({{"id", id},
                                     {"state", "distilled"},
                                     {"unrecorded", nullptr},
                                     {"originPane", {{"clientRun", world.client_run()}, {"sequence", 1}}}}));
  const auto file = on_disk(id);
  EXPECT_EQ(file.state, "distilled");
  EXPECT_EQ(file.summary, "- a claim\nSources: https://example.org/a and http://example.net/b");
  ASSERT_EQ(file.sources.size(), 2u);
  EXPECT_EQ(file.sources[0].url, "http://example.net/b");  // every http link, then every https one
  EXPECT_EQ(file.sources[1].url, "https://example.org/a");
  EXPECT_TRUE(file.closed_at);
  // The closing request and its answer are not stored as turns; the answer shows up only as
  // summary and sources.
  EXPECT_TRUE(file.turns.empty());
  EXPECT_NE(journal().find(R"("discussion":")" + id + R"(","ev":"discuss-distilled")"), std::string::npos) << journal();
  const auto runs = engine_runs(agent, 1);
  ASSERT_EQ(runs.size(), 1u);
  ASSERT_FALSE(runs[0].stdin_lines.empty());
  // Nothing was sent to this chat before the distill, so the closing request is in the first input
  // line.
  EXPECT_NE(runs[0].stdin_lines[0].find(std::string(engines::kClosingRequest)), std::string::npos);
  // The pane was retired with the close.
  EXPECT_EQ(call(kDistillDiscussionCommand, payload(id)).value, json({{"code", "stale-pane"}}));
}

// The engine dies while it answers: the close is dropped (the pane's session is live), the pane
// hears the exit, and a second distill resumes the stored session and completes.
TEST_F(DistillDiscussion, AnEngineDyingOnTheClosingRequestLeavesTheDiscussionOpen) {
  FakeScript script;
  // Steps with run 1 belong to the first process: it reports session s-9, reads the closing
  // request and is killed. The later steps serve the second process, which answers "second time".
  script.step({{"do", "out"}, {"run", 1}, {"json", {{"type", "system"}, {"subtype", "init"}, {"session_id", "s-9"}}}})
      .step({{"do", "read"}, {"run", 1}})
      .step({{"do", "kill"}, {"run", 1}})
      .read();
  answer(script, "second time").read_to_eof();
  const std::string agent = claude(script);
  const std::string id = spawn_chat();
  // The session id has to have arrived before the close begins, since the second distill depends
  // on it.
  wait_event("v2-discussion-stream", [](const json& e) { return e["payload"]["kind"] == "init"; });
  EXPECT_EQ(call(kDistillDiscussionCommand, payload(id)).value, json(nullptr));
  // Only after the exit does the missing closed event below mean that the close was dropped and is
  // not merely late.
  wait_event("v2-discussion-stream", [](const json& e) { return e["payload"]["kind"] == "exit"; });
  EXPECT_TRUE(events("v2-discussion-closed").empty());
  EXPECT_EQ(on_disk(id).state, "open");
  EXPECT_FALSE(on_disk(id).closed_at);

  // A null answer here also shows that the first close is no longer pending; otherwise this would
  // be refused with "discussion is closing".
  EXPECT_EQ(call(kDistillDiscussionCommand, payload(id)).value, json(nullptr));
  closed_event(id);
  EXPECT_EQ(on_disk(id).state, "distilled");
  EXPECT_EQ(on_disk(id).summary, "second time");
  const auto runs = engine_runs(agent, 2);
  ASSERT_EQ(runs.size(), 2u);
  auto flag = std::find(runs[1].args.begin(), runs[1].args.end(), "--resume");
  ASSERT_NE(flag, runs[1].args.end());
  EXPECT_EQ(*(flag + 1), "s-9");
}

// A closing turn that ends with an error result closes all the same, keeping summary and sources.
TEST_F(DistillDiscussion, AnErrorResultKeepsTheSummaryAndSources) {
  FakeScript script;
  script.read();
  // The last argument makes the answer an error result. Its text carries a link, so the checks
  // below can tell whether any of it was taken over.
  answer(script, "failed https://example.org/x", true).read_to_eof();
  claude(script);
  auto file = record_of("k1");
  // The record has no turns, so this session is what leads to an engine. Without it the close
  // would be settled at once and no error result would be seen.
  file.session_id = "s";
  file.summary = "kept";
  file.sources = {{.title = std::nullopt, .url = "https://example.org/kept"}};
  place(file);
  bind(1, "k1");
  EXPECT_EQ(call(kDiscardDiscussionCommand, payload("k1")).value, json(nullptr));
  closed_event("k1");
  const auto saved = on_disk("k1");
  EXPECT_EQ(saved.state, "discarded");
  EXPECT_TRUE(saved.closed_at);
  // Neither the failed text nor its link replaces or joins what was stored.
  EXPECT_EQ(saved.summary, "kept");
  ASSERT_EQ(saved.sources.size(), 1u);
  EXPECT_EQ(saved.sources[0].url, "https://example.org/kept");
}

// Two refusals with different causes: pane 2 fails the owner check, and the owner's second command
// meets its own pending close.
TEST_F(DistillDiscussion, ASecondCloseAndAnotherPaneAreRefused) {
  // This agent never answers, which keeps the close pending for the rest of the test.
  claude(FakeScript().claude_init().read_to_eof());
  const std::string id = spawn_chat();
  // Pane 2 is bound to the same discussion so that it passes admission and is refused by the
  // engine's owner check.
  bind(2, id);
  EXPECT_EQ(call(kDiscardDiscussionCommand, payload(id, 2)).value,
            json({{"code", "stale-pane"}, {"detail", "discussion is owned by another pane"}}));
  // Accepted because the refused call from pane 2 recorded no close.
  EXPECT_EQ(call(kDistillDiscussionCommand, payload(id)).value, json(nullptr));
  EXPECT_EQ(call(kDiscardDiscussionCommand, payload(id)).value,
            json({{"code", "invalid-target"}, {"detail", "discussion is closing"}}));
  // The record stays open on disk until an engine answers, and this one doesn't.
  EXPECT_EQ(on_disk(id).state, "open");
}

TEST_F(DistillDiscussion, WithoutAnEngineTheStoredSessionIsResumedForTheSummary) {
  FakeScript script;
  script.read();
  answer(script, "summary").read_to_eof();
  const std::string agent = claude(script);
  auto file = record_of("s1");
  file.session_id = "stored-session";
  // With a session and a turn both present, the test also shows that resuming is preferred to
  // replaying.
  file.turns.push_back({.role = "user", .text = "q", .ts = "t"});
  place(file);
  bind(1, "s1");
  EXPECT_EQ(call(kDiscardDiscussionCommand, payload("s1")).value, json(nullptr));
  closed_event("s1");
  const auto saved = on_disk("s1");
  EXPECT_EQ(saved.state, "discarded");
  EXPECT_EQ(saved.summary, "summary");
  // The stored turn is kept and the closing exchange adds none.
  EXPECT_EQ(saved.turns.size(), 1u);
  const auto runs = engine_runs(agent, 1);
  ASSERT_EQ(runs.size(), 1u);
  auto resume = std::find(runs[0].args.begin(), runs[0].args.end(), "--resume");
  ASSERT_NE(resume, runs[0].args.end());
  EXPECT_EQ(*(resume + 1), "stored-session");
}

// Three ways to end without a summary, each on its own pane because a completed close retires the
// pane.
TEST_F(DistillDiscussion, WithNoEngineToReachTheCloseIsSettledAtOnce) {
  // No session and no turns: nothing to ask.
  place(record_of("e1"));
  bind(1, "e1");
  EXPECT_EQ(call(kDistillDiscussionCommand, payload("e1")).value, json(nullptr));
  EXPECT_EQ(closed_event("e1")["payload"]["state"], "distilled");
  EXPECT_EQ(on_disk("e1").state, "distilled");
  EXPECT_FALSE(on_disk("e1").summary);

  // A launch that fails: still null, and settled.
  claude(FakeScript().version(1));
  auto file = record_of("f1");
  // The session makes reach_engine attempt a launch, so this case fails there and not for lack of
  // something to ask.
  file.session_id = "s";
  place(file);
  bind(2, "f1");
  EXPECT_EQ(call(kDistillDiscussionCommand, payload("f1", 2)).value, json(nullptr));
  EXPECT_EQ(closed_event("f1")["payload"]["state"], "distilled");
  EXPECT_EQ(on_disk("f1").state, "distilled");

  // A record whose model would reach the command line as an option: no child at all.
  const std::string agent = claude(FakeScript().claude_init().read_to_eof());
  auto odd = record_of("m1");
  odd.session_id = "s";
  odd.model = "-x";
  place(odd);
  bind(3, "m1");
  EXPECT_EQ(call(kDistillDiscussionCommand, payload("m1", 3)).value, json(nullptr));
  EXPECT_EQ(on_disk("m1").state, "distilled");
  // An empty list of runs shows that the model was refused before a process was started, not by
  // the agent itself.
  EXPECT_TRUE(FakeEngines::engine_runs(agent).empty());
}

// Settling at once writes the outcome; when that save fails the command fails, the discussion
// stays open in memory and on disk, no close is left pending and the pane hears nothing.
TEST_F(DistillDiscussion, AFailedSaveWhileSettlingPutsTheStateBack) {
  // Without session or turns the command goes straight to settling, where the only save to fail is
  // that of the outcome.
  place(record_of("w1"));
  bind(1, "w1");
  const std::string before = platform::testing::read_text(path_of("w1"));
  {
    platform::ScopedFaultPlan plan;
    // The fault lasts for this block only, so the second distill can save.
    plan.fail(platform::FileOp::Rename);
    auto failed = call(kDistillDiscussionCommand, payload("w1"));
    EXPECT_FALSE(failed.ok);
    EXPECT_EQ(failed.value["code"], "write-failed") << failed.value;
  }
  // Comparing the whole text catches a partial write as well as a changed state.
  EXPECT_EQ(platform::testing::read_text(path_of("w1")), before);
  auto live = *live_discussion_handle(folder, world.source(), "w1");
  EXPECT_EQ(live->record.lock()->state, "open");
  EXPECT_FALSE(live->record.lock()->closed_at);
  EXPECT_FALSE(live->close.lock()->has_value());
  // The event is sent after a successful save, so the failed one must leave none.
  EXPECT_TRUE(events("v2-discussion-closed").empty());

  // The pane still holds the discussion, and a distill then completes.
  EXPECT_EQ(call(kDistillDiscussionCommand, payload("w1")).value, json(nullptr));
  EXPECT_EQ(closed_event("w1")["payload"]["state"], "distilled");
  EXPECT_EQ(on_disk("w1").state, "distilled");
}

}  // namespace
}  // namespace scrivlane::discussions::commands
