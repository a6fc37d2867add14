// Many engines on fake agents at once, each driven by its own thread: turns, closing turns,
// recoveries, stops, stalls halted on the test clock, the teardown of a document session and the
// stop at exit. Run under ThreadSanitizer; a deadlock fails the test by its time limit.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "engines/claude_cli.h"
#include "engines/discussion_prompts.h"
#include "engines/discussion_teardown.h"
#include "engines/engine_exit.h"
#include "engines/engine_launch.h"
#include "engines/engine_threads.h"
#include "engines/engine_turns.h"
#include "engines/pending_close.h"
#include "engines/testing/fake_engine_script.h"
#include "engines/testing/manual_wait_clock.h"
#include "engines/testing/script_engines.h"
#include "ipc/event_frame.h"
#include "platform/testing/child_processes.h"
#include "store/doc_state.h"

namespace scrivlane::engines {
namespace {

using nlohmann::json;
using testing::FakeScript;

std::vector<pid_t> unreaped_children() { return platform::testing::children_of_this_process(); }

// Ties a scripted step to runs whose command line holds `arg`, so one script placed on the search
// path can serve all the roles.
json when(const char* arg, json step) {
  step["when_arg"] = arg;
  return step;
}

// How far a discussion gets before the final stops. Send is stopped by its own worker after the
// answer, Close is ended by its closing turn, and Resume has to recover from a run that dies.
// Stall stays silent until the clock moves, and the two Keep roles leave a running engine for the
// teardown and the exit stop.
enum class Role { Send, Close, Resume, Stall, Keep, KeepOtherSession };

// The order of the fields matters: `fakes_` comes first because `path_` and `home_` take its
// folders, and `clock_` comes before `previous_clock_`, whose initializer installs it. The
// destructor body puts the earlier clock back while `clock_` still exists.
class EnginesInParallel : public ::testing::Test {
 protected:
  EnginesInParallel()
      : path_("PATH", fakes_.bin().c_str()),
        home_("HOME", fakes_.home().c_str()),
        previous_clock_(set_launch_wait_clock_for_testing(&clock_)) {
    ipc::set_event_sequence_for_testing(1);
    // A resumed run dies before its init line; a "STALL" engine never answers; the others answer
    // every turn they read.
    fakes_.place_on_path(
        "claude",
        FakeScript()
            .step(when("--resume", {{"do", "exit"}, {"code", 1}}))
            .claude_init()
            .read()
            .step(when("STALL", {{"do", "stall"}}))
            .out({{"type", "stream_event"},
                  {"event", {{"type", "content_block_delta"}, {"delta", {{"type", "text_delta"}, {"text", "A"}}}}}})
            .out({{"type", "assistant"}, {"message", {{"content", {{{"type", "text"}, {"text", "Answer"}}}}}}})
            .out({{"type", "result"}})
            .read_to_eof());
    // The book is opened as session 1 before an engine starts, the session that the panes of all
    // roles but KeepOtherSession name.
    auto loaded = store::load_document_model(document(), document(), "# Book\n\nText.\n");
    loaded->doc.session = 1;
    host_.doc_state->lock()->set_open(std::move(loaded->doc));
  }
  ~EnginesInParallel() override {
    set_launch_wait_clock_for_testing(previous_clock_);
    // A path cached during the test points into this fixture's folder of fake programs, so it is
    // forgotten before that folder's owner is destroyed.
    if (auto path = claude_cli_cache().get()) claude_cli_cache().forget(*path);
    ipc::set_event_sequence_for_testing(1'000'000);
  }

  std::string document() const { return fakes_.root() + "/Book.md"; }
  // Waits up to 60 seconds for an event of discussion `id`. A "v2-discussion-closed" event counts
  // as kind "closed" whatever its payload says; other events are matched by the payload's "kind".
  bool saw(const std::string& id, const std::string& kind) {
    return events_->wait_for(
        [&](const ipc::testing::EmittedEvent& e) {
          json payload = e.json()["payload"];
          return payload["id"] == id && (e.name == "v2-discussion-closed" ? "closed" : payload["kind"]) == kind;
        },
        std::chrono::seconds(60));
  }

  // One discussion's life in its role; answers what went wrong, empty when nothing did.
  std::string drive(int n, Role role) {
    const std::string id = "d" + std::to_string(n);
    auto live = testing::make_live_discussion(fakes_.root(), id);
    // KeepOtherSession names session 2, which puts its engine outside the teardown of session 1 at
    // the end of the test.
    const V2OriginWire pane{"run-1", static_cast<uint64_t>(n), role == Role::KeepOtherSession ? 2u : 1u};
    std::optional<std::string> resume;
    if (role == Role::Resume) resume = "lost";
    // "STALL" has to reach the agent's command line, because the script's stall step is selected
    // by an argument and not by the turn's text.
    auto token = launch_engine(host_, live, role == Role::Stall ? "STALL" : "SEND", resume, pane, std::nullopt);
    if (!token) return id + ": " + token.error().text();
    // The run given "--resume" exits with code 1 before it prints anything, so a "turn" event
    // proves that a further run took over. No turn is sent from here: the launch text is what the
    // recovered run answers.
    if (role == Role::Resume) return saw(id, "turn") ? "" : id + ": no recovered turn";
    // The pending close is stored before the closing request goes out, since the answer may arrive
    // on another thread at once and must find it. It carries the token of this launch, which ties
    // it to this engine.
    if (role == Role::Close) *live->close.lock() = PendingClose{"distilled", pane, *token};
    auto sent = send_turn_to_registered_engine(*host_.discuss, id, role == Role::Close ? kClosingRequest : "Hi");
    if (!sent) return id + ": " + sent.error().text();
    // Waiting for the halt here would only run into the time limit: the clock is advanced after
    // all workers have returned.
    if (role == Role::Stall) return "";
    if (!saw(id, role == Role::Close ? "closed" : "turn")) return id + ": no answer";
    if (role == Role::Send) stop(id);
    return "";
  }

  // The stop of one discussion's engine, in the stoppers' order.
  void stop(const std::string& id) {
    auto engine = host_.discuss->registry.get(id);
    if (!engine || !*engine) return;
    auto runtime = discussion_runtime((*engine)->discussion->path);
    auto engine_lock = runtime->engine_lock.lock();
    {
      auto map = host_.discuss->registry.lock();
      // The entry may have changed between the lookup and this lock, so it is removed only while
      // it still holds the same engine.
      if (EngineRegistry::lookup(*map, id) == *engine) EngineRegistry::remove(*map, id);
    }
    auto process = (*engine)->process_lock.lock();
    (void)flush_pending_close(*(*engine)->discussion, (*engine)->owner_token, *(*engine)->stream_gate);
    (*engine)->kill(*process);
  }

  testing::FakeEngines fakes_;
  testing::ScopedEnv path_, home_;
  testing::IgnoreBrokenPipe ignore_;
  testing::ManualWaitClock clock_;
  const WaitClock* previous_clock_;
  std::shared_ptr<ipc::testing::RecordingEmitter> events_ = std::make_shared<ipc::testing::RecordingEmitter>();
  EngineHost host_{events_, std::make_shared<DiscussState>(), std::make_shared<store::DocState>()};
};

// Starts 18 engines, three rounds of six roles, numbered d0 to d17. The stalled ones are d3, d9
// and d15; d5, d11 and d17 belong to session 2.
TEST_F(EnginesInParallel, NoDeadlockNoRaceNoChildLeft) {
  const Role roles[] = {Role::Send, Role::Close, Role::Resume, Role::Stall, Role::Keep, Role::KeepOtherSession};
  constexpr int kEach = 3;
  // The scenario runs on its own thread so that the test thread can time it.
  auto scenario = std::async(std::launch::async, [&] {
    std::vector<std::future<std::string>> workers;
    std::vector<int> stalled;
    int n = 0;
    for (int round = 0; round < kEach; ++round) {
      for (Role role : roles) {
        if (role == Role::Stall) stalled.push_back(n);
        workers.push_back(std::async(std::launch::async, [this, n, role] { return drive(n, role); }));
        ++n;
      }
    }
    // All workers are collected before the clock moves; otherwise the jump could halt engines that
    // are still answering.
    for (auto& w : workers) {
      std::string failure = w.get();
      EXPECT_EQ(failure, "");
    }
    // Every turn but the stalled ones is answered: two minutes of silence halt those.
    clock_.advance(120'000);
    for (int s : stalled) EXPECT_TRUE(saw("d" + std::to_string(s), "halted")) << s;
    // The first session's teardown and the exit stop race for what is left.
    auto teardown = std::async(std::launch::async, [&] { return teardown_document_discussions(*host_.discuss, 1); });
    // Both stops may reach the Keep engines of session 1 at the same moment, and each has to cope
    // with an engine the other has already taken. Those of session 2 are left to the exit stop.
    stop_engines_at_exit(*host_.discuss);
    EXPECT_TRUE(teardown.get());
    // The checks on the registry and on child processes below need the engine threads to be
    // finished.
    testing::wait_for_engine_threads();
  });
  if (scenario.wait_for(std::chrono::seconds(240)) != std::future_status::ready) {
    ADD_FAILURE() << "the engines deadlocked";
    // Returning would not end the test: the destructor of a future from std::async waits for its
    // task, which here would be forever.
    std::abort();
  }
  scenario.get();
  EXPECT_TRUE(EngineRegistry::contains(*host_.discuss->registry.lock(), "d0") == false);
  EXPECT_EQ(host_.discuss->registry.lock()->size(), 0u);
  EXPECT_EQ(unreaped_children(), std::vector<pid_t>());
}

}  // namespace
}  // namespace scrivlane::engines
