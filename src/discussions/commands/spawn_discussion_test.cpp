/*
 * Runs the spawn command against fake engines and checks its traces: the reply, the record file,
 * the journal line, and the engine's arguments and working directory. Further tests cover repeated
 * and simultaneous requests, failed probes, custom modes, the reverse outline and refusals.
 * Because a pane's first request is remembered, even when it failed, a test that needs a fresh
 * request moves on to a new pane sequence. The last test holds the version probe at a gate, so
 * that a close-all is certain to fall in the middle of a spawn.
 */
#include "discussions/commands/spawn_discussion.h"

#include <chrono>
#include <fstream>
#include <thread>

#include "base/ulid.h"
#include "discussions/commands/close_discussions.h"
#include "discussions/commands/testing/discussion_command_fixture.h"

namespace scrivlane::discussions::commands {
namespace {

using engines::testing::FakeEngines;
using engines::testing::FakeScript;
using testing::json;

class SpawnDiscussion : public testing::FakeEngineCommandTest {
 protected:
  // Leaves out "selection"; a test that wants one adds it, since an absent and an empty selection
  // are different requests.
  json spawn_payload(const std::string& anchor, const std::string& mode, uint64_t sequence = 1) const {
    return {{"session", world.session()},
            {"paneInstance", {{"clientRun", world.client_run()}, {"sequence", sequence}}},
            {"anchor", anchor},
            {"mode", mode}};
  }
  client::testing::CapturedAnswer spawn(const json& body) { return call(kSpawnDiscussionCommand, body); }
  // The system prompt the agent's engine run was started with.
  static std::string system_prompt(const engines::testing::FakeRun& run) {
    // The bound i + 1 keeps the read of the value in range when the flag is the last argument.
    for (size_t i = 0; i + 1 < run.args.size(); ++i) {
      if (run.args[i] == "--system-prompt") return run.args[i + 1];
    }
    return {};
  }
  // The record files of the discussions folder.
  std::vector<std::string> record_files() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      // The engine's own saves (its session) may be staging a copy meanwhile.
      if (entry.path().extension() == ".json") names.push_back(entry.path().filename());
    }
    return names;
  }
};

TEST_F(SpawnDiscussion, SavesTheRecordJournalsTheSpawnAndAnswersTheSummary) {
  const std::string agent = claude(FakeScript().read_to_eof());  // reports no session: the file stays as saved
  auto answer = spawn(spawn_payload(kAnchor, "research"));
  ASSERT_TRUE(answer.ok) << answer.value;
  const std::string id = answer.value["id"];
  EXPECT_TRUE(base::is_ulid_text(id));
  const auto file = on_disk(id);
  EXPECT_EQ(answer.value, json({{"id", id},
                                {"anchor", kAnchor},
                                {"anchorTitle", "One"},
                                {"mode", "research"},
                                {"state", "open"},
                                {"updatedAt", file.created_at},
                                {"turns", 0},
                                {"summary", nullptr},
                                {"sources", json::array()},
                                {"live", true}}));
  // The record as first saved, byte for byte: no session yet, and no effort for an empty one.
  record::DiscussionFile expected = record_of(id);
  // Only the fields in which this spawn differs from the fixture's record are set; the model is
  // that of the research slot.
  expected.mode = "research";
  expected.model = "sonnet";
  // The times cannot be known beforehand and are taken from the file itself, so the byte
  // comparison covers everything but them.
  expected.created_at = file.created_at;
  expected.updated_at = file.updated_at;
  const std::string text = platform::testing::read_text(path_of(id));
  EXPECT_EQ(text, expected.serialize());
  EXPECT_EQ(text.find("\"effort\""), std::string::npos);

  const std::string journal =
      platform::testing::read_text(std::filesystem::path(folder).parent_path() / "journal.jsonl");
  // The JSON library sorts the keys, which puts discussion, ev, mode and node in this order.
  // Comparing just the beginning leaves the rest of the line open.
  EXPECT_TRUE(journal.starts_with(R"({"discussion":")" + id + R"(","ev":"discuss-spawn","mode":"research","node":")" +
                                  kAnchor + "\""))
      << journal;
  const auto runs = engine_runs(agent, 1);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].cwd, folder);
  EXPECT_NE(system_prompt(runs[0]).find("\n\nMode: "), std::string::npos);

  // A repeat is replayed from the pane's entry; another request of the pane is a conflict.
  EXPECT_EQ(spawn(spawn_payload(kAnchor, "research")).value, answer.value);
  EXPECT_EQ(spawn(spawn_payload(kRootChild, "research")).value, json({{"code", "pane-instance-conflict"}}));
  // An empty selection added to an otherwise equal request is enough to make it a different one.
  auto with_selection = spawn_payload(kAnchor, "research");
  with_selection["selection"] = "";
  EXPECT_EQ(spawn(with_selection).value, json({{"code", "pane-instance-conflict"}}));
  // Neither the replay nor the two conflicts started another engine.
  EXPECT_EQ(engine_runs(agent, 1).size(), 1u);
}

TEST_F(SpawnDiscussion, TwoIdenticalSpawnsAtOnceStartOneEngine) {
  const std::string agent = claude(FakeScript().claude_init().read_to_eof());
  client::testing::CapturedAnswer first, second;
  // Either thread may be admitted first; the other then joins it or replays its answer. Both
  // orders must give the same result, so the test needs no control over the timing.
  std::thread a([&] { first = spawn(spawn_payload(kAnchor, "chat")); });
  std::thread b([&] { second = spawn(spawn_payload(kAnchor, "chat")); });
  a.join();
  b.join();
  ASSERT_TRUE(first.ok) << first.value;
  EXPECT_EQ(first.value, second.value);
  EXPECT_EQ(engine_runs(agent, 1).size(), 1u);
  // One file shows that the second request did not even create a record of its own.
  EXPECT_EQ(record_files(), std::vector<std::string>{first.value["id"].get<std::string>() + ".json"});
}

TEST_F(SpawnDiscussion, AFailedProbeLeavesNoFileAndIsAnsweredAgainWithoutAnotherProbe) {
  // The version probe of this fake fails, so the spawn ends before an engine runs or a record is
  // saved.
  const std::string agent = claude(FakeScript().version(3));
  auto failed = spawn(spawn_payload(kAnchor, "chat"));
  EXPECT_EQ(failed.value["code"], "discussion-cli-missing") << failed.value;
  EXPECT_TRUE(record_files().empty());
  // runs counts the probes too, unlike engine_runs, so an unchanged number proves that the failure
  // was answered from the pane's entry.
  const size_t probes = FakeEngines::runs(agent).size();
  EXPECT_EQ(spawn(spawn_payload(kAnchor, "chat")).value, failed.value);
  EXPECT_EQ(FakeEngines::runs(agent).size(), probes);
}

TEST_F(SpawnDiscussion, CustomModesReadTheirFileInAnyLetterCase) {
  const std::string agent = claude(FakeScript().claude_init().read_to_eof());
  auto missing = spawn(spawn_payload(kAnchor, "custom:X"));
  EXPECT_EQ(missing.value["code"], "discussion-spawn-failed");
  EXPECT_TRUE(missing.value["detail"].get<std::string>().starts_with("mode X: ")) << missing.value;
  // The mode file is read while the record is being made, ahead of the launch, so a missing mode
  // starts no engine.
  EXPECT_TRUE(FakeEngines::engine_runs(agent).empty());

  // The request asks for "Z" and the file has its extension in capitals. From its header, "web:
  // yes" becomes true and the slot becomes chat; the text below it becomes the instructions,
  // without the final line break.
  write_mode("Z.MD", "---\nslot: chat\nweb: yes\n---\nBe a sceptic.\n");
  // Pane 2 is used because pane 1 still holds the failed request for "custom:X", and a different
  // request from it would be a conflict.
  auto spawned = spawn(spawn_payload(kAnchor, "custom:Z", 2));
  ASSERT_TRUE(spawned.ok) << spawned.value;
  const auto file = on_disk(spawned.value["id"]);
  ASSERT_TRUE(file.custom);
  EXPECT_EQ(*file.custom, (record::CustomSnapshot{"Be a sceptic.", true, "chat"}));
  EXPECT_EQ(file.model, "haiku");  // the chat slot, as the mode file says
  const auto runs = engine_runs(agent, 1);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_NE(system_prompt(runs[0]).find("Be a sceptic."), std::string::npos);
}

TEST_F(SpawnDiscussion, ReverseOutlineGivesTheCompiledSubtreeAndTheWholeTextOnTheRoot) {
  const std::string agent = claude(FakeScript().claude_init().read_to_eof());
  ASSERT_TRUE(spawn(spawn_payload(kAnchor, "reverse-outline")).ok);
  ASSERT_TRUE(spawn(spawn_payload("root", "reverse-outline", 2)).ok);
  auto runs = engine_runs(agent, 2);
  ASSERT_EQ(runs.size(), 2u);
  // The two runs may be listed in either order. The root's introduction marks the whole-document
  // run, which is moved to second place.
  if (system_prompt(runs[0]).find("Intro.") != std::string::npos) std::swap(runs[0], runs[1]);
  const std::string heading = "\n\nCompiled text of the subtree (what a reader sees):\n\n";
  const std::string subtree = system_prompt(runs[0]);
  ASSERT_NE(subtree.find(heading), std::string::npos);
  // The part before the heading is the passage context, so the checks below look at what follows
  // it.
  const std::string compiled = subtree.substr(subtree.find(heading) + heading.size());
  EXPECT_NE(compiled.find("First body."), std::string::npos) << compiled;
  EXPECT_EQ(compiled.find("Intro."), std::string::npos) << compiled;
  const std::string whole = system_prompt(runs[1]);
  EXPECT_NE(whole.substr(whole.find(heading)).find("Intro."), std::string::npos) << whole;
}

TEST_F(SpawnDiscussion, RefusalsBeforeAnyWork) {
  claude(FakeScript().claude_init().read_to_eof());
  // Session and pane are valid here, so the request gets as far as the anchor lookup.
  EXPECT_EQ(spawn(spawn_payload("nope", "chat")).value,
            json({{"code", "invalid-target"}, {"detail", "unknown node nope"}}));
  auto foreign = spawn_payload(kAnchor, "chat", 2);
  foreign["paneInstance"]["clientRun"] = "run-other";
  EXPECT_EQ(spawn(foreign).value, json({{"code", "stale-client"}}));
  // With a transition marked on the document, the request is refused before the pane is admitted.
  // Pane 3 is therefore still unused and can send the same request again below without getting a
  // replay.
  ASSERT_TRUE(world.doc_state->lock()->mark_transition(9));
  EXPECT_EQ(spawn(spawn_payload(kAnchor, "chat", 3)).value,
            json({{"code", "operation-capacity"}, {"detail", "rv:transition-in-progress"}}));
  world.doc_state->lock()->clear_mark();
  // With no document open, the session named in the payload no longer matches anything.
  world.doc_state->lock()->set_empty();
  EXPECT_EQ(spawn(spawn_payload(kAnchor, "chat", 3)).value, json({{"code", "stale-session"}}));
  // None of the refusals left a record behind.
  EXPECT_TRUE(record_files().empty());
}

// A close-all while the spawn waits for its probe: close-all waits for the spawn to register, the
// spawn answers "stale-session" and stops its engine, the record stays.
TEST_F(SpawnDiscussion, CloseAllDuringASlowProbe) {
  const std::string agent = claude(FakeScript().claude_init().read_to_eof());
  // The probe waits for the gate and the probe has started; every other run is the fake itself.
  const std::string gate = fakes.gate("probe");
  const std::string probing = fakes.gate("probing");
  std::filesystem::remove(agent);
  // Takes the place of the fake at the agent's path. A call with --version waits at the gate and
  // then succeeds; any other call becomes the fake program itself, with the arguments passed on
  // and the agent's path kept as its name.
  std::ofstream(agent) << "#!/bin/bash\n"
                       << "if [ \"$1\" = --version ]; then : > '" << probing << "'; while [ ! -e '" << gate
                       << "' ]; do sleep 0.01; done; echo fake; exit 0; fi\n"
                       << "exec -a \"$0\" '" << FakeEngines::program() << "' \"$@\"\n";
  std::filesystem::permissions(agent, std::filesystem::perms::owner_all);
  client::testing::CapturedAnswer spawned;
  std::thread spawner([&] { spawned = spawn(spawn_payload(kAnchor, "chat")); });
  while (!std::filesystem::exists(probing)) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  client::testing::CapturedAnswer closed;
  // Close-all needs a thread of its own because it blocks until the spawn has registered, and the
  // spawn cannot finish until this test opens the gate.
  std::thread closer([&] { closed = call(kCloseAllDiscussionsCommand, {{"session", world.session()}}); });
  while (!panes->is_session_stale(world.session())) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  // Opened only after the session is seen to be stale. Opened earlier, the spawn could register
  // first and succeed, and the case under test would not occur.
  FakeEngines::release(gate);
  spawner.join();
  closer.join();
  EXPECT_EQ(closed.value, json(nullptr));
  EXPECT_EQ(spawned.value, json({{"code", "stale-session"}}));
  // The record was saved before the registration was refused, and stopping the engine does not
  // remove it.
  EXPECT_EQ(record_files().size(), 1u);
  // No engine is left registered, so the one just started was stopped.
  EXPECT_TRUE(engines->registry.entries()->empty());
}

}  // namespace
}  // namespace scrivlane::discussions::commands
