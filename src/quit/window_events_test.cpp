/*
 * Sends window and run events through the real hooks to a fake shell that logs its window calls,
 * and compares the log with the expected steps. The fixture's coordinator has its rescue and its
 * thread start replaced, so rescues are counted and detached tasks are kept without being run.
 * Close tests watch the quit state as well, and reopen tests vary the shell's answers about the
 * main window.
 */
#include "quit/window_events.h"

#include <gtest/gtest.h>

#include "platform/shell/testing/fake_shell.h"
#include "quit/quit_coordinator.h"

namespace scrivlane::quit {
namespace {

using Calls = std::vector<std::string>;

// The full reveal in the order of its calls. The fake shell logs a call even when it is set to
// fail.
const Calls kRevealed = {"show-application", "unminimize main", "show main", "focus main"};

class WindowEvents : public ::testing::Test {
 protected:
  // The hooks receive nothing but the shell, so the coordinator has to be among its managed states
  // before the first event is sent.
  void SetUp() override {
    QuitRuntime runtime = default_quit_runtime();
    runtime.rescue = [this](platform::Shell&) { ++rescues; };
    runtime.start_detached = [this](std::function<void()> task) {
      threads.push_back(std::move(task));
      return true;
    };
    quit = std::make_shared<QuitCoordinator>(std::move(runtime));
    ASSERT_TRUE(shell.states().manage(quit));
  }

  platform::WindowEvent close_request() {
    platform::WindowEvent ev;
    ev.window_label = "main";
    ev.kind = platform::WindowEventKind::CloseRequested;
    on_window_event(shell, ev);
    return ev;
  }
  // Goes through the run-event hook instead of calling reopen_main_window, so the passing on of
  // has_visible_windows is tested too.
  void reopen(bool any_visible) {
    platform::RunEvent ev;
    ev.kind = platform::RunEventKind::Reopen;
    ev.has_visible_windows = any_visible;
    on_run_event(shell, ev);
  }

  platform::testing::FakeShell shell;
  std::shared_ptr<QuitCoordinator> quit;
  std::vector<std::function<void()>> threads;
  int rescues = 0;
};

TEST_F(WindowEvents, EachCloseRescuesHidesAndHoldsTheCloseLeavingAPendingQuitAlone) {
  platform::RunEvent exit_request;
  exit_request.kind = platform::RunEventKind::ExitRequested;
  on_run_event(shell, exit_request);
  ASSERT_TRUE(exit_request.exit_prevented);
  // Counted after the exit request, which may start tasks of its own; the closes below must add
  // none.
  const size_t watchdogs = threads.size();

  EXPECT_TRUE(close_request().close_prevented);
  // The tasks of the exit request are stored and not run, so this one rescue belongs to the close.
  EXPECT_EQ(rescues, 1);
  EXPECT_EQ(shell.window_calls(), (Calls{"hide-application"}));
  // A hide that fails changes nothing of the rest.
  shell.set_window_calls_fail(true);
  EXPECT_TRUE(close_request().close_prevented);
  EXPECT_EQ(rescues, 2);
  EXPECT_EQ(shell.window_calls(), (Calls{"hide-application", "hide-application"}));

  // Still the state left by the single exit request: two closes neither cancel it nor count as
  // further requests.
  EXPECT_EQ(quit->data.lock()->state, (QuitState{QuitState::Requested{1, false}}));
  EXPECT_EQ(threads.size(), watchdogs);
  EXPECT_TRUE(shell.exits().empty());
}

TEST_F(WindowEvents, OtherWindowEventsAreIgnored) {
  for (auto kind :
       {platform::WindowEventKind::Destroyed, platform::WindowEventKind::Focused, platform::WindowEventKind::Blurred}) {
    platform::WindowEvent ev;
    ev.window_label = "main";
    ev.kind = kind;
    on_window_event(shell, ev);
    EXPECT_FALSE(ev.close_prevented);
  }
  EXPECT_EQ(rescues, 0);
  EXPECT_TRUE(shell.window_calls().empty());
}

TEST_F(WindowEvents, AReopenRevealsUnlessTheMainWindowIsKnownVisibleAndNotMinimized) {
  // Stands for a question the shell could not answer, which is different from the answer false.
  const base::Result<bool> failed = base::fail("the shell cannot answer");
  struct Case {
    bool any_visible;
    base::Result<bool> minimized;
    base::Result<bool> visible;
    Calls calls;
  };
  // The columns are any_visible, minimized, visible and the expected calls. Only the first row is
  // settled: true, not minimized, visible gives no call. With minimized failed and the rest
  // unchanged, has_value() is false and all four calls follow.
  const std::vector<Case> cases = {
      {true, false, true, {}},         {false, false, true, kRevealed},  // no window visible (the application hidden)
      {true, true, true, kRevealed},                                     // minimized
      {true, false, false, kRevealed},                                   // hidden
      {true, failed, true, kRevealed}, {true, false, failed, kRevealed},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    // The call log grows over a shell's life, so each row gets a new shell, while the coordinator
    // is shared.
    platform::testing::FakeShell fresh;
    ASSERT_TRUE(fresh.states().manage(quit));
    fresh.set_window_answers(cases[i].minimized, cases[i].visible);
    platform::RunEvent ev;
    ev.kind = platform::RunEventKind::Reopen;
    ev.has_visible_windows = cases[i].any_visible;
    on_run_event(fresh, ev);
    EXPECT_EQ(fresh.window_calls(), cases[i].calls) << i;
  }
}

TEST_F(WindowEvents, AReopenWithoutAMainWindowShowsTheApplicationOnly) {
  shell.set_main_window(false);
  // The lookup yields no label, so both reads fail before the shell is asked.
  EXPECT_FALSE(read_main_window_minimized(shell, find_main_window(shell)).has_value());
  EXPECT_FALSE(read_main_window_visible(shell, find_main_window(shell)).has_value());
  reopen(true);
  EXPECT_EQ(shell.window_calls(), (Calls{"show-application"}));
}

TEST_F(WindowEvents, RevealTriesEveryStepWhenEachFails) {
  shell.set_window_calls_fail(true);
  // A minimized window keeps the reopen from being settled; with the answers false and true
  // nothing would be revealed and no step tried.
  shell.set_window_answers(true, true);
  reopen(true);
  EXPECT_EQ(shell.window_calls(), kRevealed);
}

}  // namespace
}  // namespace scrivlane::quit
