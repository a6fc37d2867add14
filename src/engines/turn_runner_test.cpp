/*
 * Runs real shell scripts as engines and checks the events sent, the saved record and how the
 * child ended. A script stands for the engine of discussion d1; its output passes through the
 * runner's thread into the fixture's recording emitter and live discussion. Both are shared by the
 * runs within one test, so events add up and record changes carry over from run to run. Most tests
 * go through run, which returns after the threads have ended; those that must act in the middle
 * start the script directly and hold it at a `read`.
 */
#include "engines/turn_runner.h"

#include <signal.h>
#include <sys/wait.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engines/engine_stream_end.h"
#include "engines/pending_close.h"
#include "engines/testing/fake_pane_registry.h"
#include "engines/testing/manual_wait_clock.h"
#include "engines/testing/script_engines.h"
#include "ipc/event_frame.h"
#include "platform/fault_plan.h"
#include "platform/testing/temp_dir.h"

namespace scrivlane::engines {
namespace {

using base::Json;
using discussions::record::DiscussionFile;
using testing::ScriptEngineOptions;

constexpr uint64_t kToken = 41;
// The last field is the document session, 2, under which the close tests mark the pane stale and
// look up deferred closes.
const V2OriginWire kPane{"run-1", 4, 2};

// One line of a script that prints `line` on standard output.
std::string say(const std::string& line) { return "printf '%s\\n' '" + line + "'\n"; }

// `say` wraps the line in single quotes for the shell, so the JSON must not contain one.
const std::string kInit = say(R"({"type":"system","subtype":"init","session_id":"s1"})");
const std::string kDelta =
    say(R"({"type":"stream_event","event":{"type":"content_block_delta","delta":{"type":"text_delta","text":"H"}}})");
// `text` is pasted into the JSON unescaped: a quote or backslash in it would change or break the
// line.
std::string assistant(const std::string& text) {
  return say(R"({"type":"assistant","message":{"content":[{"type":"text","text":")" + text + R"("}]}})");
}
// Carries no text itself; the recorded turn takes its text from the assistant line before it.
const std::string kResult = say(R"({"type":"result"})");

class TurnRunner : public ::testing::Test {
 protected:
  TurnRunner() { ipc::set_event_sequence_for_testing(1); }
  ~TurnRunner() override {
    // Needed also when an ASSERT leaves a test early: the threads must be done before the event
    // sequence is set again and the temporary folder goes.
    testing::wait_for_engine_threads();
    ipc::set_event_sequence_for_testing(1'000'000);
  }

  // Runs `script` as the discussion's engine until its threads have ended.
  testing::ScriptEngine run(const std::string& script, ScriptEngineOptions options = {}) {
    // The returned pointers keep the engine alive after the runner has dropped it from the
    // registry, so that its gate, watch and wait status can still be examined.
    auto started = testing::start_script_engine(host_, live_, script, kToken, kPane, std::move(options));
    testing::wait_for_engine_threads();
    return started;
  }

  // The kinds of the events sent, "closed" for a closed discussion.
  std::vector<std::string> kinds() const {
    std::vector<std::string> out;
    for (const auto& e : events_->events())
      out.push_back(e.name == "v2-discussion-closed" ? "closed" : e.json()["payload"]["kind"].get<std::string>());
    return out;
  }
  // Needs at least one recorded event, since back() on an empty list is undefined.
  Json last_payload() const { return events_->events().back().json()["payload"]; }
  std::optional<DiscussionFile> file() const {
    // Read from disk, so it shows what was saved, while `live_->record` shows the state in memory.
    auto read = DiscussionFile::from_json_slice(platform::testing::read_text(live_->path));
    if (!read) return std::nullopt;
    return *read;
  }
  bool registered() { return EngineRegistry::contains(*host_.discuss->registry.lock(), "d1"); }
  bool bound() { return discussion_runtime(live_->path)->stream_registry.lock()->contains(kToken); }
  // Can be called after the runner has waited for the child: the status already collected is
  // reported again.
  static std::optional<int> wait_status(EngineProcess& engine) {
    auto process = engine.process_lock.lock();
    auto status = process->child->try_wait();
    return status ? *status : std::nullopt;
  }

  // The order of the members matters: `live_` builds its paths from `dir_`, and `host_` copies
  // `events_`.
  platform::testing::TempDir dir_;
  std::shared_ptr<ipc::testing::RecordingEmitter> events_ = std::make_shared<ipc::testing::RecordingEmitter>();
  EngineHost host_{events_, std::make_shared<DiscussState>(), nullptr};
  std::shared_ptr<LiveDiscussion> live_ = testing::make_live_discussion(dir_.path(), "d1");
};

TEST_F(TurnRunner, OneTurnThenTheExit) {
  auto started = run(kInit + kDelta + assistant("Hi") + kResult + "exit 0\n");
  EXPECT_EQ(kinds(), (std::vector<std::string>{"init", "delta", "turn", "exit"}));
  EXPECT_EQ(last_payload(), Json::parse(R"({"code":0,"id":"d1","kind":"exit","stderr":"","turnRevision":2})"));
  auto saved = file();
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->session_id, "s1");
  ASSERT_EQ(saved->turns.size(), 1u);
  EXPECT_EQ(saved->turns[0].text, "Hi");
  // Reaped by the runner, out of the registry, unbound, its watch over.
  auto status = wait_status(*started.engine);
  ASSERT_TRUE(status);
  EXPECT_TRUE(WIFEXITED(*status));
  EXPECT_FALSE(registered());
  EXPECT_FALSE(bound());
  EXPECT_TRUE(started.engine->watch_state->closed());
}

// The watch starts at 0 and the clock then moves to 5000. The blank line is skipped before
// note_output, leaving 0; "{}" passes it and gives 5000, though it has no kind.
TEST_F(TurnRunner, ABlankLineIsNoOutputButAnEmptyObjectIs) {
  struct Case {
    const char* line;
    int64_t last_output_ms;
  } cases[] = {{"  \t ", 0}, {"{}", 5000}};
  for (const Case& c : cases) {
    // The watch keeps a reference to this clock, so the clock is declared first and outlives it.
    testing::ManualWaitClock clock;
    auto watch = std::make_shared<WatchState>(clock);
    clock.set(5000);
    // Without a watchdog, no thread sleeps on the manual clock, which nobody advances during the
    // run.
    run(say(c.line), {.watch = watch, .watchdog = false});
    auto lock = watch->lock();
    EXPECT_EQ(watch->watch(lock).last_output_ms, c.last_output_ms) << c.line;
  }
  EXPECT_EQ(kinds(), (std::vector<std::string>{"exit", "exit"}));
}

TEST_F(TurnRunner, AClosedGateDiscardsTheLines) {
  // The script prints once it has read a line: after the gate was closed.
  auto started = testing::start_script_engine(host_, live_, "read x\n" + kInit + kResult, kToken, kPane);
  *started.engine->stream_gate->closed.lock() = true;
  // Releases the script's `read` only now, so its lines surely meet a closed gate.
  ASSERT_TRUE(platform::write_all(started.engine->process_lock.lock()->input.fd(), "go\n"));
  testing::wait_for_engine_threads();
  // Even the exit event is held back by the closed gate, yet the child is still reaped, as the
  // last check shows.
  EXPECT_EQ(kinds(), std::vector<std::string>{});
  EXPECT_EQ(live_->record.lock()->session_id, std::nullopt);
  EXPECT_TRUE(wait_status(*started.engine));
}

TEST_F(TurnRunner, ALineThatIsNotUtf8EndsTheRunnerLikeTheEndOfOutput) {
  // Octal 377 is the byte 0xFF, which never occurs in UTF-8. The delta after it is not handled.
  // The script's `read` returns once the reaping closes its input, and code 4 shows that the
  // runner waited for the script's own exit.
  run(kInit + "printf '\\377\\n'\n" + kDelta + "read x\nexit 4\n");
  EXPECT_EQ(kinds(), (std::vector<std::string>{"init", "exit"}));
  EXPECT_EQ(last_payload()["code"], 4);
}

TEST_F(TurnRunner, ATurnCutBeforeItsResultRecordsNothing) {
  // The assistant text alone commits no turn; that takes the result line, which never comes here.
  run(kInit + assistant("half") + "exit 0\n");
  EXPECT_EQ(kinds(), (std::vector<std::string>{"init", "exit"}));
  EXPECT_TRUE(file()->turns.empty());
}

TEST_F(TurnRunner, TheExitEventCarriesTheCodeAndTheErrorTail) {
  // The first script closes its error output early, so the tail can be collected in full on the
  // test's thread before the runner starts. The second kills itself with signal 9 and has no exit
  // code, hence the null.
  struct Case {
    std::string script;
    ScriptEngineOptions options;
    Json code;
    std::string stderr_text;
  } cases[] = {
      {"printf 'boom\\n' >&2\nexec 2>&-\n" + kInit + "exit 3\n", {.stderr_before_runner = true}, 3, "boom\n"},
      {kInit + "kill -9 $$\n", {}, nullptr, ""},
  };
  for (const Case& c : cases) {
    run(c.script, c.options);
    EXPECT_EQ(last_payload()["kind"], "exit");
    EXPECT_EQ(last_payload()["code"], c.code);
    EXPECT_EQ(last_payload()["stderr"], c.stderr_text);
  }
}

TEST_F(TurnRunner, AnEngineStoppedByAnotherIsNotReapedAndExitsWithoutACode) {
  auto started = testing::start_script_engine(host_, live_, kInit + "read x\n", kToken, kPane);
  // The init event proves that the runner is at work while the script waits in `read`.
  ASSERT_TRUE(events_->wait_for_count(1));
  {
    // Removal comes before the kill: a kill first would end the output, and the runner might still
    // find the engine registered and reap it itself, giving another path than the one tested.
    auto taken = EngineRegistry::remove(*host_.discuss->registry.lock(), "d1");
    auto process = taken->process_lock.lock();
    taken->kill(*process);
  }
  testing::wait_for_engine_threads();
  EXPECT_EQ(kinds(), (std::vector<std::string>{"init", "exit"}));
  EXPECT_EQ(last_payload()["code"], nullptr);
}

TEST_F(TurnRunner, APendingCloseTheEngineCannotAnswer) {
  testing::ScopedFakePaneRegistry panes;
  // A live session drops the request and tells the pane.
  *live_->close.lock() = PendingClose{"distilled", kPane, kToken};
  run("exit 0\n");
  EXPECT_EQ(*live_->close.lock(), std::nullopt);
  EXPECT_EQ(live_->record.lock()->state, "open");
  EXPECT_EQ(kinds(), std::vector<std::string>{"exit"});

  // A closed session applies it: saved, the gate closed, no exit event.
  panes->set_stale(kPane.session);
  *live_->close.lock() = PendingClose{"distilled", kPane, kToken};
  // The count of events stays at the one exit of the first run, because this run sends none.
  auto applied = run("exit 0\n");
  EXPECT_EQ(file()->state, "distilled");
  EXPECT_TRUE(*applied.engine->stream_gate->closed.lock());
  EXPECT_EQ(kinds(), std::vector<std::string>{"exit"});

  // A failed application is kept for the teardown of the session.
  live_->record.lock()->state = "open";
  *live_->close.lock() = PendingClose{"discarded", kPane, kToken};
  {
    // The renames fail only within this scope, so the close cannot be saved during the run.
    platform::ScopedFaultPlan plan;
    plan.fail(platform::FileOp::Rename, "discussions");
    run("exit 0\n");
  }
  // The request stays in place and is also queued once under session 2.
  EXPECT_EQ(*live_->close.lock(), (PendingClose{"discarded", kPane, kToken}));
  auto deferred = host_.discuss->deferred_closes.lock();
  ASSERT_TRUE(deferred->contains(kPane.session));
  EXPECT_EQ(deferred->at(kPane.session).size(), 1u);
}

TEST_F(TurnRunner, TheClosingTurnStopsTheEngineWithoutAnExitEvent) {
  *live_->close.lock() = PendingClose{"distilled", kPane, kToken};
  // The pending close turns the result into a closed event instead of a turn. The script would
  // wait in `read` with its output open, so the SIGKILL found below shows that the runner ended it
  // without awaiting the end of output.
  auto started = run(kInit + assistant("Summary") + kResult + "read x\n");
  EXPECT_EQ(kinds(), (std::vector<std::string>{"init", "closed"}));
  EXPECT_EQ(file()->state, "distilled");
  EXPECT_EQ(file()->summary, "Summary");
  EXPECT_FALSE(registered());
  auto status = wait_status(*started.engine);
  ASSERT_TRUE(status);
  EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGKILL);
}

}  // namespace
}  // namespace scrivlane::engines
