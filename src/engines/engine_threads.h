// Starting the threads of a running engine: its turn runner, its silence watchdog and, for the
// command-line agent, the collector of its error output. Each runs detached on a named thread;
// none is ever joined.
#pragma once

#include <memory>

#include "base/os_error.h"
#include "engines/stderr_tail.h"
#include "engines/turn_runner.h"
#include "engines/watchdog.h"

namespace scrivlane::engines {

// Starts the turn runner ("engine-runner") with `state` (run_engine_turns). When the thread
// cannot start, the system's refusal is the answer and `state` is dropped unrun: its line source
// is closed, nothing else is touched.
base::OsResult<void> spawn_turn_runner(TurnRunnerState state);

// Starts the watchdog ("engine-watchdog") with `state` (watch_engine_silence); the system's
// refusal when it cannot start.
base::OsResult<void> spawn_watchdog(WatchdogState state);

// Starts the error-output collector ("engine-stderr") over `fd`, which it owns from here
// (collect_stderr_tail); when the thread cannot start, `fd` is closed and the refusal answered.
base::OsResult<void> spawn_stderr_collector(std::shared_ptr<StderrTail> tail, int fd);

namespace testing {
// Blocks until every engine thread started by this process has ended and let go of everything
// it held. Tests end with it, so that no engine thread outlives the test that started it.
void wait_for_engine_threads();
}  // namespace testing

}  // namespace scrivlane::engines
