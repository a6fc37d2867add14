// The pending-inject ledger "pending-injects.jsonl": one line per dictated text the page claimed
// but has not reported placed, so that no such text is lost when the page or the process goes
// away.
//
// Every access to the file from this process is made under `pending_ledger_mutex()` together with
// the advisory lock on the lock file beside the ledger (the mutex first), so that threads of this
// process and other processes of the application never read or rewrite it at the same time.
// Lock order: the pending-removal registry (pending_removal.h), then `pending_ledger_mutex()`,
// then the file lock.
#pragma once

#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "bridge/pending_inject_record.h"
#include "platform/durable_file.h"

namespace scrivlane::bridge {

inline constexpr std::string_view kPendingLedgerName = "pending-injects.jsonl";
inline constexpr std::string_view kLockPendingLedgerFailed = "lock pending ledger";

// A line's key: its "run" and "ticket" texts (missing or non-text members read as "").
struct InjectKey {
  std::string run;
  std::string ticket;

  friend bool operator==(const InjectKey&, const InjectKey&) = default;
};

struct InjectKeyHash {
  size_t operator()(const InjectKey& key) const {
    const size_t a = std::hash<std::string>{}(key.run);
    return a ^ (std::hash<std::string>{}(key.ticket) + 0x9e3779b97f4a7c15ULL + (a << 6) + (a >> 2));
  }
};

using InjectKeySet = std::unordered_set<InjectKey, InjectKeyHash>;

// The one process-wide mutex around every access to a ledger file.
std::mutex& pending_ledger_mutex();

// "pending-injects.jsonl" in the application folder; none when that folder cannot be resolved.
// Nothing is touched on disk.
std::optional<std::string> pending_inject_ledger_path();

// The lock file ("pending-injects.lock") and the staging file ("pending-injects.jsonl.tmp") of
// the ledger at `ledger_path`: its path with the extension replaced.
std::string pending_ledger_lock_path(std::string_view ledger_path);
std::string pending_ledger_staging_path(std::string_view ledger_path);

// Opens the lock file beside the ledger (created 0666 less the umask when missing; no folder is
// created) and takes an exclusive flock on it, waiting as long as it takes and starting again
// when interrupted. Closing the file releases the lock. None when the lock file cannot be opened
// or locked. Needs: the caller holds `pending_ledger_mutex()` until it closes the file.
std::optional<platform::File> lock_pending_ledger(std::string_view ledger_path);

// The ledger's lines parsed as JSON values in file order. The bytes are split at LF (one CR at a
// line's end dropped; a last line without LF counts), each line trimmed of Unicode white space and
// parsed as exactly one JSON value; lines that do not parse (blank, torn, two values) or are not
// valid UTF-8 (an append cut inside a character) are skipped alike, so one torn line never hides
// the others. A missing file gives no lines. The file is read as every whole-file read is (no
// blocking, a regular file only). Failure: "read pending ledger: {cause}" when the file cannot be
// read. Needs: the caller holds the mutex and the file lock.
base::Result<std::vector<nlohmann::json>> read_pending_ledger(std::string_view ledger_path);

// The key of a ledger line; a value that is not an object has the key ("", "").
InjectKey pending_entry_key(const nlohmann::json& entry);

// True when `set` holds `key`.
bool inject_key_set_contains(const InjectKeySet& set, const InjectKey& key);

// Appends `record`'s line and LF to the ledger (created 0666 less the umask when missing; no folder
// is created) and flushes it to the device, under the mutex and the file lock (taken here). Only
// the ledger's last byte is read: when the file is not empty and does not end in LF (a line torn
// by a crash), an LF goes before the new line so that the torn line stays a line of its own. The
// line is written with one write (continued when partial). When this append created the ledger,
// its folder is flushed too, so that the new file's entry is durable as well. Success means the
// line is on the device.
//
// Failures, each after releasing both locks: "lock pending ledger", "open pending ledger: {cause}",
// "write pending ledger: {cause}" (part of the line may stay behind), "sync pending ledger:
// {cause}" (of the file, or of the folder of a created ledger). Needs: the caller does not hold
// `pending_ledger_mutex()`.
base::Result<void> append_pending_inject_record(std::string_view ledger_path, const PendingInjectRecord& record);

// Removes every line whose key is in `keys`: reads the ledger (a ledger that cannot be read counts
// as holding no lines) and decides. No line at all, or no line to remove: nothing is written
// (false). Every line removed: the ledger is deleted (a ledger already gone is no failure). Otherwise
// the kept lines are written, each as the compact text of its parsed value (object members in
// byte order) and LF, to the staging file, flushed, renamed over the ledger, and the folder is
// flushed (a failure of that last flush is ignored: the rename is done); blank, torn and non-UTF-8
// lines disappear there. True when the ledger changed.
//
// Failures, the ledger keeps its content (a staging file may stay behind):
//   "remove pending ledger: {cause}", "rewrite pending ledger: {cause}".
// Needs: the caller holds `pending_ledger_mutex()` and the file lock.
base::Result<bool> remove_pending_ledger_entries_locked(std::string_view ledger_path, const InjectKeySet& keys);

// remove_pending_ledger_entries_locked under the mutex and the file lock, taken here; a lock file
// that cannot be taken fails with "lock pending ledger". A failure's text is also stored in
// `first_error` when one is given and it is still empty. Needs: the caller does not hold
// `pending_ledger_mutex()`.
base::Result<bool> remove_pending_ledger_entries(std::string_view ledger_path, const InjectKeySet& keys,
                                                 std::optional<std::string>* first_error = nullptr);

}  // namespace scrivlane::bridge
