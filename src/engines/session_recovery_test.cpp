/*
 * Runs recovery against scripted engines, mostly from end to end: a launch with a lost session
 * ends early, and engine threads start the fresh run. The fixture supplies an open document, a
 * record with two turns and a recording emitter. The tests wait for an event or for the engine
 * threads before they look at runs, files or the registry, because the recovery goes on after the
 * launch has returned. The last test calls the recovery function directly to reach its refusals
 * one at a time.
 */
#include "engines/session_recovery.h"

#include <sys/wait.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engines/claude_cli.h"
#include "engines/discussion_prompts.h"
#include "engines/engine_exit.h"
#include "engines/engine_launch.h"
#include "engines/engine_threads.h"
#include "engines/engine_turns.h"
#include "engines/testing/fake_engine_script.h"
#include "engines/testing/script_engines.h"
#include "ipc/event_frame.h"
#include "platform/testing/memory_secret_store.h"
#include "store/doc_state.h"

namespace scrivlane::engines {
namespace {

using nlohmann::json;
using testing::FakeEngines;
using testing::FakeScript;
using testing::ScopedEnv;

// The session, 3, is also given to the opened document, which the session check of the recovery
// needs.
const V2OriginWire kPane{"run-1", 3, 1};
// Names the second heading of the test document, so the recovery finds a node and builds a context
// from it.
constexpr const char* kAnchor = "01HZZZZZZZZZZZZZZZZZZZZZ0B";

// The cache forgets a path by its value, so the value is read first. A path kept from another test
// would lead to that test's fake program.
void forget(CliPathCache& cache) {
  if (auto path = cache.get()) cache.forget(*path);
}

// A step that only the resumed run (the one given "--resume") plays.
json when_resumed(json step) {
  // Both runs play the same script file; this condition lets the first one die while the second
  // skips the step and goes on.
  step["when_arg"] = "--resume";
  return step;
}

// A resumed discussion whose document is open, on fake agents.
class Recovery : public ::testing::Test {
 protected:
  Recovery()
      : path_("PATH", fakes_.bin().c_str()),
        home_("HOME", fakes_.home().c_str()),
        data_("XDG_DATA_HOME", (fakes_.root() + "/data").c_str()) {
    ipc::set_event_sequence_for_testing(1);
    // Done after PATH has been replaced, so what is found next comes from the fake directory.
    forget(claude_cli_cache());
    open_document(live_->document_path, kPane.session);
    auto record = live_->record.lock();
    record->anchor = kAnchor;
    record->session_id = "lost-session";
    record->turns = {{"user", "Is the claim sound?", "2026-01-01T00:00:00Z", false},
                     {"assistant", "Mostly.", "2026-01-01T00:00:01Z", false}};
  }
  ~Recovery() override {
    // The engines are stopped and their threads waited for before the process-wide settings below
    // are put back, as a running thread could still use them.
    stop_engines_at_exit(*host_.discuss);
    testing::wait_for_engine_threads();
    forget(claude_cli_cache());
    set_api_engine_program_for_testing("/proc/self/exe");
    ipc::set_event_sequence_for_testing(1'000'000);
  }

  // Replaces whatever document is open. Tests pass another path or session to make the recovery's
  // document check fail.
  void open_document(const std::string& path, uint64_t session) {
    auto loaded = store::load_document_model(path, path,
                                             "# Book <!-- rv:01HZZZZZZZZZZZZZZZZZZZZZ0A -->\n"
                                             "## One <!-- rv:01HZZZZZZZZZZZZZZZZZZZZZ0B -->\nThe passage.\n");
    ASSERT_TRUE(loaded);
    loaded->doc.session = session;
    auto slot = host_.doc_state->lock();
    slot->set_open(std::move(loaded->doc));
  }
  // Returns the token of the resumed engine. "SYS" stands only in this first launch, so a fresh
  // run that carried it would show in its arguments.
  base::Result<uint64_t> resume() { return launch_engine(host_, live_, "SYS", "lost-session", kPane, std::nullopt); }
  // A closed event has its own name and is listed as "closed"; the others are listed by the kind
  // in their payload.
  std::vector<std::string> kinds() const {
    std::vector<std::string> out;
    for (const auto& e : events_->events())
      out.push_back(e.name == "v2-discussion-closed" ? "closed" : e.json()["payload"]["kind"].get<std::string>());
    return out;
  }
  bool saw(const std::string& kind) {
    return events_->wait_for([&](const ipc::testing::EmittedEvent& e) {
      return e.name == "v2-discussion-stream" && e.json()["payload"]["kind"] == kind;
    });
  }
  // Reads the saved file and not the live record, so a check on it also proves that the save took
  // place.
  std::optional<discussions::record::DiscussionFile> file() const {
    auto read = discussions::record::DiscussionFile::from_json_slice(platform::testing::read_text(live_->path));
    if (!read) return std::nullopt;
    return *read;
  }

  // Declared before the environment members, whose constructors read its directories.
  FakeEngines fakes_;
  ScopedEnv path_, home_, data_;
  testing::IgnoreBrokenPipe ignore_;
  std::shared_ptr<ipc::testing::RecordingEmitter> events_ = std::make_shared<ipc::testing::RecordingEmitter>();
  EngineHost host_{events_, std::make_shared<DiscussState>(), std::make_shared<store::DocState>()};
  std::shared_ptr<LiveDiscussion> live_ = testing::make_live_discussion(fakes_.root(), "d1");
};

TEST_F(Recovery, ALostSessionContinuesOnAFreshEngineWithTheRecoveryTurn) {
  // The resumed run dies at once; the fresh one reads its turn and answers with a delta.
  std::string claude = fakes_.place_on_path(
      "claude",
      FakeScript()
          .step(when_resumed({{"do", "exit"}, {"code", 1}}))
          .read()
          .out({{"type", "stream_event"},
                {"event", {{"type", "content_block_delta"}, {"delta", {{"type", "text_delta"}, {"text", "ok"}}}}}})
          .read_to_eof());
  // Copied before the launch, as the expected prompts are built from the record and the recovery
  // changes it.
  discussions::record::DiscussionFile record = *live_->record.lock();
  auto first = resume();
  ASSERT_TRUE(first) << first.error().text();
  // The script writes the delta only after reading a line, so by now the fresh run has received
  // its turn.
  ASSERT_TRUE(saw("delta"));

  auto runs = FakeEngines::engine_runs(claude);
  // Run 0 is the resumed one and run 1 the fresh one.
  ASSERT_EQ(runs.size(), 2u);
  std::string system = persona_prompt(record);
  {
    auto doc = host_.doc_state->lock();
    system += recovery_context(doc->open()->model, record);
  }
  // The whole argument list is compared, so a leftover "--resume" or a missing context would fail
  // here.
  EXPECT_EQ(runs[1].args, claude_arguments({system, false, "chat", std::nullopt, std::nullopt, std::nullopt}));
  ASSERT_EQ(runs[1].stdin_lines.size(), 1u);
  EXPECT_EQ(json::parse(runs[1].stdin_lines[0]), user_turn_line(recovery_prompt(record, false)));
  // The lost session is forgotten and saved; the pane hears of no exit, only the new engine.
  EXPECT_EQ(file()->session_id, std::nullopt);
  EXPECT_EQ(kinds(), std::vector<std::string>{"delta"});
  auto engine = host_.discuss->registry.get("d1");
  ASSERT_TRUE(engine && *engine);
  // The registered engine is the second one, not the one whose token the launch returned.
  EXPECT_NE((*engine)->owner_token, *first);
}

TEST_F(Recovery, AFailedRecoveryTurnStopsTheNewEngine) {
  // The fresh run closes its input before any init line and stalls. The recovery turn replays an
  // answer larger than any pipe's buffer, so its write cannot complete before that close, and
  // fails with a broken pipe whichever runs first.
  live_->record.lock()->turns.push_back({"assistant", std::string(256 * 1024, 'x'), "2026-01-01T00:00:02Z", false});
  // A close left detached by an earlier engine: the new engine adopts it.
  *live_->close.lock() = PendingClose{"discarded", kPane, kDetachedOwnerToken};
  // The stall keeps the fresh process alive after it closes its input, so its end must come from
  // the stop and not from the script.
  std::string claude = fakes_.place_on_path(
      "claude", FakeScript().step(when_resumed({{"do", "exit"}, {"code", 1}})).close("stdin").stall());
  // Succeeds although the recovery fails, because the launch answers for the resumed run alone.
  ASSERT_TRUE(resume());
  ASSERT_TRUE(saw("exit"));

  // Before the exit event, the new engine was stopped, reaped and taken out of the registry.
  auto engine = host_.discuss->registry.get("d1");
  // The lookup itself has to work before its null result can mean that no engine is registered.
  ASSERT_TRUE(engine);
  ASSERT_EQ(*engine, nullptr);
  auto runs = FakeEngines::engine_runs(claude);
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_TRUE(runs[1].stdin_lines.empty());
  errno = 0;
  // A child still running would give 0 here; -1 with ECHILD means there is nothing left to wait
  // for, so it was reaped.
  EXPECT_EQ(::waitpid(runs[1].pid, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
  // After this no engine thread can add an event, so the list below is final.
  testing::wait_for_engine_threads();
  // The pane hears the send failure as the exit of its engine; the close it had asked for is
  // dropped and the discussion stays open.
  ASSERT_EQ(kinds(), std::vector<std::string>{"exit"});
  json exit = events_->events().back().json()["payload"];
  // Equals the scripted exit code of the resumed run.
  EXPECT_EQ(exit["code"], 1);
  EXPECT_TRUE(exit["stderr"].get<std::string>().starts_with("rv:discussion-engine-stopped ")) << exit["stderr"];
  EXPECT_EQ(*live_->close.lock(), std::nullopt);
  EXPECT_EQ(live_->record.lock()->state, "open");
}

TEST_F(Recovery, NoRecoveryAfterAStopAnInitOrWithAnotherDocument) {
  // The test never opens this gate, so the stopped case ends by the kill and does not reach its
  // scripted exit.
  std::string gate = fakes_.gate("go");
  struct Case {
    const char* name;
    FakeScript script;
    json code;
    std::string stderr_text;
  } cases[] = {
      // Stopped while it runs: the stop reaped it, so no code.
      {"stopped",
       FakeScript()
           .out({{"type", "system"}, {"subtype", "thinking_tokens"}, {"estimated_tokens", 1}})
           .stall_until(gate)
           .exit(1),
       nullptr, ""},
      {"init first", FakeScript().claude_init().exit(3), 3, ""},
      {"other document", FakeScript().exit(1), 1, "the document this discussion belongs to is no longer open"},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string claude = fakes_.place_on_path("claude", c.script);
    // The cases share one set of fakes and one emitter, so runs and events are counted as
    // differences.
    size_t runs_before = FakeEngines::engine_runs(claude).size();
    size_t events_before = events_->count();
    // The session stays the same, so only the path can cause the refusal. This is the last case,
    // and nothing has to be put back.
    if (std::string(c.name) == "other document") open_document(fakes_.root() + "/Other.md", kPane.session);
    // Set again so that each case starts from the same session, whatever the previous run did to
    // the record.
    live_->record.lock()->session_id = "lost-session";
    auto token = resume();
    ASSERT_TRUE(token) << token.error().text();
    if (std::string(c.name) == "stopped") {
      // Waiting for output makes sure the run is under way before it is stopped.
      ASSERT_TRUE(saw("thinking"));
      // Taken out of the registry before the kill, which is done under the process lock.
      auto engine = EngineRegistry::remove(*host_.discuss->registry.lock(), "d1");
      auto process = engine->process_lock.lock();
      engine->kill(*process);
    }
    testing::wait_for_engine_threads();
    // One more run is the resumed one alone; a recovery would have made it two.
    EXPECT_EQ(FakeEngines::engine_runs(claude).size(), runs_before + 1);
    // The first two cases emit one event for their output and one for the exit. The other
    // document's script prints nothing, so only the exit is left.
    ASSERT_EQ(events_->count(), events_before + (std::string(c.name) == "other document" ? 1 : 2));
    json exit = events_->events().back().json()["payload"];
    EXPECT_EQ(exit["kind"], "exit");
    EXPECT_EQ(exit["code"], c.code);
    EXPECT_EQ(exit["stderr"], c.stderr_text);
  }
}

TEST_F(Recovery, AnApiEngineWithACloseBeingAnsweredGetsTheClosingRequest) {
  platform::testing::ScopedMemorySecretStore keys;
  // Lies under the directory that the fixture sets as XDG_DATA_HOME.
  std::filesystem::create_directories(fakes_.root() + "/data/com.velto.scrivlane");
  std::ofstream(fakes_.root() + "/data/com.velto.scrivlane/agent-settings.json")
      << R"({"agent":"codex","openai":{"baseUrl":"http://127.0.0.1:8080/v1"}})";
  // First run: the configuration, then the end. Second: the configuration and the turn, then the
  // closing answer.
  std::string child = fakes_.place(
      fakes_.root() + "/api-child",
      FakeScript()
          .step({{"do", "read"}, {"run", 1}})
          .step({{"do", "exit"}, {"code", 0}, {"run", 1}})
          .read(2)
          .out({{"type", "assistant"}, {"message", {{"content", {{{"type", "text"}, {"text", "Summary."}}}}}}})
          .out({{"type", "result"}})
          .read_to_eof());
  set_api_engine_program_for_testing(child);
  {
    // The engine name selects the API branch of the recovery. The scope releases the record lock
    // before the launch.
    auto record = live_->record.lock();
    record->engine = "openai-compatible-v1";
    record->model = "local";
  }
  *live_->close.lock() = PendingClose{"distilled", kPane, kDetachedOwnerToken};
  auto first = resume();
  ASSERT_TRUE(first) << first.error().text();
  ASSERT_TRUE(events_->wait_for([](const auto& e) { return e.name == "v2-discussion-closed"; }));
  testing::wait_for_engine_threads();
  auto runs = FakeEngines::engine_runs(child);
  ASSERT_EQ(runs.size(), 2u);
  ASSERT_EQ(runs[1].stdin_lines.size(), 2u);
  // The detached close makes the recovery choose the closing request over the continuing one.
  EXPECT_EQ(json::parse(runs[1].stdin_lines[1]), user_turn_line(kClosingRequest));
  // The state comes from the pending close, and the summary from the text the second run answered
  // with.
  EXPECT_EQ(file()->state, "distilled");
  EXPECT_EQ(file()->summary, "Summary.");
  // The pane gets neither a delta nor an exit, only the close.
  EXPECT_EQ(kinds(), std::vector<std::string>{"closed"});
}

TEST_F(Recovery, ChecksComeFirstAndAFailedLaunchLeavesTheDiscussionOpen) {
  auto runtime = discussion_runtime(live_->path);
  // Its token, 5, is also the owner token of the contexts below, so the close belongs to the
  // engine being replaced.
  const PendingClose close{"discarded", kPane, 5};
  *live_->close.lock() = close;
  struct Case {
    std::function<void()> arrange, undo;
    std::string failure;
  } cases[] = {
      {[&] { runtime->stop_count.fetch_add(1); }, [] {}, "the discussion was stopped before fallback"},
      {[&] { host_.doc_state->lock()->set_empty(); }, [&] { open_document(live_->document_path, kPane.session); },
       "the document this discussion belongs to is no longer open"},
      {[&] { open_document(live_->document_path, kPane.session + 1); },
       [&] { open_document(live_->document_path, kPane.session); },
       "the document this discussion belongs to is no longer open"},
      {[&] {
         // An entry in the registry is enough for the refusal; no process is started for it.
         EngineRegistry::insert(*host_.discuss->registry.lock(), "d1", std::make_shared<EngineProcess>(live_, 99));
       },
       [&] { EngineRegistry::remove(*host_.discuss->registry.lock(), "d1"); },
       "a replacement discussion process is already live"},
  };
  for (Case& c : cases) {
    // Read before `arrange`, so the stop case leaves the context one behind the counter. Reading
    // it anew for each case is also why that case needs no undo.
    RecoveryContext context{5, runtime->stop_count.load(), host_.discuss->stop_epoch.load()};
    c.arrange();
    auto recovered = recover_discussion_engine(host_, live_, kPane, context);
    ASSERT_FALSE(recovered);
    EXPECT_EQ(recovered.error().text(), c.failure);
    EXPECT_EQ(*live_->close.lock(), close);  // refused before the close was touched
    c.undo();
  }
  // No agent to launch: the close taken over for the new engine is dropped again.
  RecoveryContext context{5, runtime->stop_count.load(), host_.discuss->stop_epoch.load()};
  // With no case arranged the checks pass, and the failure comes from the launch: this test puts
  // no "claude" on PATH.
  auto recovered = recover_discussion_engine(host_, live_, kPane, context);
  ASSERT_FALSE(recovered);
  EXPECT_TRUE(recovered.error().text().starts_with("rv:discussion-cli-missing ")) << recovered.error().text();
  EXPECT_EQ(*live_->close.lock(), std::nullopt);
  // The close had asked for "discarded", which must not reach the record when no engine answered
  // it.
  EXPECT_EQ(live_->record.lock()->state, "open");
}

}  // namespace
}  // namespace scrivlane::engines
