// The pending-inject sweeper: a background thread that every 30 seconds files the ledger's
// orphaned lines (pending_inject_orphan.h) into the inbox of the open document and removes them,
// retrying on the same cycles the removals that failed before. It is started once per process, by
// the first claim that answers, and runs until the process ends.
//
// Lock order: a cycle holds the pending-removal registry's mutex from its first removal to its
// last, captures included (which take DocState); `pending_ledger_mutex()` and the file lock only
// around the read and inside the removals, never across a capture.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/time.h"
#include "platform/shell/shell.h"

namespace scrivlane::bridge {

class PendingLedgerScan;

inline constexpr std::chrono::milliseconds kPendingInjectSweepPeriod{30'000};

// Files `text` as a new note of `kind` (with `source` when there is one) into the inbox of the
// document open in `app`: the note's id, or the refusal (no document open, a conflict held, a
// transition in progress, a poisoned document lock, or the capture's own refusal).
using InjectCapture = std::function<base::Result<std::string>(
    platform::Shell& app, std::string_view text, std::string_view kind, std::optional<std::string_view> source)>;

// One cycle over the ledger at `ledger_path` at wall-clock time `now_ms`: removes the keys
// recorded for it; reads it (a lock file that cannot be taken ends the cycle there, an unreadable
// ledger counts as empty); captures, in file order, each orphan whose key is not recorded yet (an
// empty text is not captured; a refused capture leaves its line for a later cycle), recording each
// line dealt with; then removes the recorded keys again. Failures are dropped. Needs: the caller
// holds neither the registry's mutex nor `pending_ledger_mutex()` nor DocState.
void sweep_pending_injects(platform::Shell& app, std::string_view ledger_path, uint64_t now_ms,
                           const InjectCapture& capture);

// The same cycle reading the ledger into `scan`, whose buffers a caller that sweeps again and again
// keeps from one cycle to the next (the sweeper does). The lines read are forgotten at the end.
void sweep_pending_injects(platform::Shell& app, std::string_view ledger_path, uint64_t now_ms,
                           const InjectCapture& capture, PendingLedgerScan& scan);

// How the sweeper paces itself and when it ends. The defaults are the production ones: 30 s of
// sleep before every cycle (a signal does not cut it short), the process's wall clock, the inbox
// capture above, and no end.
struct PendingInjectSweeperOptions {
  std::chrono::milliseconds period = kPendingInjectSweepPeriod;
  std::function<void(std::chrono::milliseconds)> sleep;  // default: std::this_thread::sleep_for
  const base::Clock* wall_clock = nullptr;               // default: base::now_unix_ms()
  InjectCapture capture;                                 // default: capture_inject_into_inbox
  std::stop_token stop;                                  // tests end the loop through it
};

// Sleeps, resolves the ledger afresh (a cycle without an application folder is skipped), takes
// the time (0 before the epoch) and sweeps; for ever, or until `options.stop` is requested (it is
// checked after each sleep and each cycle).
void run_pending_inject_sweeper(platform::Shell& app, PendingInjectSweeperOptions options = {});

// The sweeper thread's body: run_pending_inject_sweeper with the production options; it never
// returns.
void pending_inject_sweeper_main(platform::Shell& app);

// Starts the sweeper on a detached thread the first time it is called in the process (an atomic
// exchange of the started flag decides); later calls do nothing. When the thread cannot be
// started the flag is cleared again, so that a later call tries once more. The thread keeps the
// shell alive when the shell is shared.
void start_pending_inject_sweeper(platform::Shell& app);

// What start_pending_inject_sweeper works with: the started flag, and the body the thread runs
// (none: pending_inject_sweeper_main).
struct PendingInjectSweeperStart {
  bool started = false;
  std::function<void(platform::Shell&)> body;
};

// Installs `start` and gives back what was installed before; a test that installs one restores
// the previous one.
PendingInjectSweeperStart set_pending_inject_sweeper_for_testing(PendingInjectSweeperStart start);

}  // namespace scrivlane::bridge
