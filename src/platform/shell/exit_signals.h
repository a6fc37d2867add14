// SIGTERM, SIGINT and SIGHUP as exit requests of the desktop application: a logout or a terminal
// that goes away asks the application to quit (so the open document is rescued), it does not
// kill it.
//
// The three signals are blocked in every thread of the process and read from a signalfd by one
// detached thread, which hands each to the shell as a quit request. Children start with them
// unblocked and at their default action (child_process.h).
#pragma once

#include <memory>

#include "base/os_error.h"
#include "platform/shell/shell.h"

namespace scrivlane::platform {

// Blocks the three exit signals in the calling thread; threads started afterwards inherit the
// mask, so call it before any other thread starts.
base::OsResult<void> block_exit_signals();

// Starts the detached thread "exit-signals" that asks `shell` to quit once per exit signal
// received. The signals must be blocked in every thread (block_exit_signals). Fails, starting
// nothing, when the signalfd or the thread cannot be made.
base::OsResult<void> start_exit_signal_reader(std::shared_ptr<Shell> shell);

}  // namespace scrivlane::platform
