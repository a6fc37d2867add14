/*
 * Turns orphaned lines of the pending-inject ledger into notes in the open document and deletes
 * them from the ledger, again and again on a background thread. A start claims a process-wide flag
 * and runs a copy of the installed body, by default the endless loop, on a detached thread. Each
 * sweep holds the removal registry's mutex throughout, but lets go of the ledger's own locks
 * before it captures. A key is recorded once its line is dealt with and forgotten only when the
 * removal has worked, so a failed removal is retried without filing the note twice.
 */
#include "bridge/pending_inject_sweeper.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "base/named_thread.h"
#include "bridge/inbox_inject.h"
#include "bridge/pending_inject_orphan.h"
#include "bridge/pending_ledger.h"
#include "bridge/pending_ledger_scan.h"
#include "bridge/pending_removal.h"
#include "ipc/shell_event_emitter.h"
#include "store/doc_state.h"
#include "store/inbox_capture.h"
#include "store/snapshot_delivery.h"

namespace scrivlane::bridge {
namespace {

std::atomic<bool> g_started{false};

std::mutex& body_mutex() {
  static std::mutex mu;
  return mu;
}

// An empty function stands for the production body. Read and replaced only under `body_mutex()`.
std::function<void(platform::Shell&)>& installed_body() {
  static std::function<void(platform::Shell&)> body;
  return body;
}

// The text of a member, decoded; none when the line has none.
std::optional<std::string> text_of(const std::optional<LedgerText>& member) {
  if (!member) return std::nullopt;
  return member->str();
}

// Removes the keys recorded for the ledger and forgets them when that worked; a failure keeps
// them recorded for the next attempt.
void flush_recorded(PendingRemovals& held, std::string_view ledger_path) {
  const InjectKeySet* recorded = pending_removal_set(held, ledger_path);
  if (recorded == nullptr || recorded->empty()) return;
  // A result of false, where no line matched, is a success too, so keys whose lines are already
  // gone are forgotten. The keys are used before they are taken out, because `recorded` points
  // into `held`.
  if (remove_pending_ledger_entries(ledger_path, *recorded)) take_pending_removal(held, ledger_path);
}

// Reads the ledger's lines into `scan`; false when its lock file cannot be taken. An unreadable
// ledger has no lines.
bool read_ledger(std::string_view ledger_path, PendingLedgerScan& scan) {
  // Both locks end with this function, so the captures that follow run without them.
  std::lock_guard in_process(pending_ledger_mutex());
  auto file_lock = lock_pending_ledger(ledger_path);
  if (!file_lock) return false;
  if (!scan.read(ledger_path)) scan.clear();
  return true;
}

uint64_t wall_ms(const base::Clock* clock) {
  const int64_t ms = clock != nullptr ? clock->now_unix_ms() : base::now_unix_ms();
  return ms < 0 ? 0 : static_cast<uint64_t>(ms);
}

}  // namespace

void sweep_pending_injects(platform::Shell& app, std::string_view ledger_path, uint64_t now_ms,
                           const InjectCapture& capture, PendingLedgerScan& scan) {
  auto held = PendingRemovalRegistry::global().lock();
  flush_recorded(*held, ledger_path);
  if (!read_ledger(ledger_path, scan)) return;
  InjectKeySet handled;
  // After the first flush only keys whose removal failed again are still recorded. Their lines are
  // still in the ledger and already dealt with, so they must not be captured again.
  if (const InjectKeySet* recorded = pending_removal_set(*held, ledger_path)) handled = *recorded;
  for (const PendingLedgerLine& line : scan.lines()) {
    if (!pending_inject_is_orphan(line, now_ms)) continue;
    InjectKey key = pending_entry_key(line);
    // This also covers two lines with the same run and ticket: the first is captured, the second
    // skipped, and the removal by key takes both.
    if (inject_key_set_contains(handled, key)) continue;
    const std::string text = text_of(line.text).value_or("");
    if (!text.empty()) {
      // Only a missing kind becomes "idea"; an empty one is passed on as it is.
      const std::string kind = text_of(line.kind).value_or("idea");
      const std::optional<std::string> source = text_of(line.source);
      // Skipping the recording is what keeps a refused line in the ledger for a later cycle.
      if (!capture(app, text, kind, source ? std::optional<std::string_view>(*source) : std::nullopt)) continue;
    }
    record_pending_removal(*held, ledger_path, key);
    handled.insert(std::move(key));
  }
  scan.clear();
  // One removal serves all lines recorded in this cycle, instead of one rewrite of the ledger per
  // note.
  flush_recorded(*held, ledger_path);
}

void sweep_pending_injects(platform::Shell& app, std::string_view ledger_path, uint64_t now_ms,
                           const InjectCapture& capture) {
  PendingLedgerScan scan;
  sweep_pending_injects(app, ledger_path, now_ms, capture, scan);
}

void run_pending_inject_sweeper(platform::Shell& app, PendingInjectSweeperOptions options) {
  const InjectCapture capture = options.capture
                                    ? std::move(options.capture)
                                    : InjectCapture([](platform::Shell& shell, std::string_view text,
                                                       std::string_view kind, std::optional<std::string_view> source) {
                                        return capture_inject_into_inbox(shell, text, kind, source);
                                      });
  PendingLedgerScan scan;  // its buffers serve every cycle
  for (;;) {
    if (options.sleep) {
      options.sleep(options.period);
    } else {
      std::this_thread::sleep_for(options.period);  // continues after a signal for the time left
    }
    // Checked before the sweep, so that a stop requested during the sleep starts no further cycle.
    if (options.stop.stop_requested()) return;
    if (auto ledger = pending_inject_ledger_path()) {
      sweep_pending_injects(app, *ledger, wall_ms(options.wall_clock), capture, scan);
    }
    if (options.stop.stop_requested()) return;
  }
}

void pending_inject_sweeper_main(platform::Shell& app) { run_pending_inject_sweeper(app); }

void start_pending_inject_sweeper(platform::Shell& app) {
  // The exchange returns the old value, so of several callers at once only one sees false and goes
  // on.
  if (g_started.exchange(true)) return;
  std::function<void(platform::Shell&)> body;
  {
    std::lock_guard lock(body_mutex());
    // The thread gets its own copy, so a later change of the installed body does not touch one
    // that is running.
    body = installed_body();
  }
  if (!body) body = pending_inject_sweeper_main;
  // The thread holds the shell for as long as it runs when the shell is shared.
  auto thread =
      base::NamedThread::start("", [&app, keep = app.weak_from_this().lock(), body = std::move(body)] { body(app); });
  if (!thread) {
    g_started.store(false);
    return;
  }
  thread->detach();
}

PendingInjectSweeperStart set_pending_inject_sweeper_for_testing(PendingInjectSweeperStart start) {
  PendingInjectSweeperStart previous;
  std::lock_guard lock(body_mutex());
  previous.started = g_started.exchange(start.started);
  previous.body = std::exchange(installed_body(), std::move(start.body));
  return previous;
}

}  // namespace scrivlane::bridge
