// The registry of discussion panes: for every pane instance that asked for a discussion in a
// document session, what it is bound to and how many operations run on its behalf, and the
// sessions whose discussions were closed as a whole.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/poison_mutex.h"
#include "ipc/command_error.h"

namespace scrivlane::discussions {

// A pane instance of the page ({clientRun, sequence}) and the document session its command was
// admitted for. Equal when all three are equal (clientRun byte for byte).
struct PaneKey {
  std::string client_run;
  uint64_t sequence = 0;
  uint64_t session = 0;

  friend bool operator==(const PaneKey&, const PaneKey&) = default;
  friend auto operator<=>(const PaneKey& a, const PaneKey& b) {
    return std::tie(a.session, a.client_run, a.sequence) <=> std::tie(b.session, b.client_run, b.sequence);
  }
};

// The binding state of a pane, in the order of its internal codes 0 to 5.
enum class PaneStateKind : uint8_t { Pending = 0, Bound = 1, Stopped = 2, Claimed = 3, Failed = 4, Retired = 5 };

struct PaneState {
  PaneStateKind kind = PaneStateKind::Pending;
  // The discussion the pane is bound to or claims (none for a spawn still pending, and once
  // retired).
  std::optional<std::string> discussion_id;
  // The stored error of a Failed spawn or resume, answered to every later admission.
  std::optional<ipc::V2CommandError> error;
};

// What the operations lock guards.
struct PaneOperations {
  // Operations admitted and not yet released.
  uint64_t admitted = 0;
  // Set once the pane is being closed; never cleared. A closing entry admits nothing.
  bool closing = false;
};

// One pane's entry, shared by the registry, leases and waiters. The state lock comes before the
// operations lock when both are held; poisoned locks are used as they are.
struct PaneEntry {
  PaneEntry() = default;
  explicit PaneEntry(PaneState initial) : state(std::in_place, std::move(initial)) {}

  base::PoisonMutex<PaneState> state;
  // Woken whenever the state changes; waited on until the state is no longer Pending.
  std::condition_variable state_changed;
  base::PoisonMutex<PaneOperations> operations;
  // Woken whenever `admitted` falls or `closing` is set; waited on until `admitted` is 0.
  std::condition_variable drained;
};

// Lowers the entry's admitted count by one and wakes the waiters of `drained`. Once per lease.
void release_work_lease(PaneEntry& entry);

// Proof that one operation was admitted on a pane; releases it when dropped.
class PaneWorkLease {
 public:
  explicit PaneWorkLease(std::shared_ptr<PaneEntry> entry) : entry_(std::move(entry)) {}
  PaneWorkLease(PaneWorkLease&& other) noexcept : entry_(std::move(other.entry_)) {}
  PaneWorkLease& operator=(PaneWorkLease&&) = delete;
  ~PaneWorkLease() { drop(); }

  // Releases the operation now; nothing the second time.
  void drop();

 private:
  std::shared_ptr<PaneEntry> entry_;
};

// The managed state ("panes"), created with no entries and no stale sessions. One lock guards the
// pane table and the stale sessions; it comes before any entry's locks and a poisoned lock is used
// all the same. Entries are never removed while the process runs.
class DiscussionPaneRegistry {
 public:
  // Admits one operation of the pane `key` on its bound discussion `discussion_id`: "stale-session"
  // for a stale session, "stale-pane" for an unknown, retired or closing pane,
  // "pane-instance-conflict" for a pending or claimed pane or one bound to another discussion, the
  // stored error of a failed one.
  std::expected<PaneWorkLease, ipc::V2CommandError> admit(const PaneKey& key, std::string_view discussion_id);

  // Stores `entry` under `key` and answers the entry it displaced, if any.
  std::shared_ptr<PaneEntry> swap_lease(const PaneKey& key, std::shared_ptr<PaneEntry> entry);

  // Every entry of `session` when the session is stale; none when it is not.
  std::optional<std::vector<std::shared_ptr<PaneEntry>>> session_entries(uint64_t session);

  bool is_session_stale(uint64_t session);

  // Retires the pane `key` without waiting: sets closing, makes it Retired and wakes its waiters.
  // Nothing when the pane has no entry.
  void retire_pane(const PaneKey& key);

 private:
  friend std::vector<std::shared_ptr<PaneEntry>> wake_discussion_streams(DiscussionPaneRegistry&, uint64_t);

  struct Tables {
    std::map<PaneKey, std::shared_ptr<PaneEntry>> panes;
    std::set<uint64_t> stale_sessions;
  };
  base::PoisonMutex<Tables> tables_;
};

// Seals `session`: marks it stale (once), then for every entry of the session, under its state
// lock and then its operations lock, sets closing, retires it unless it is Pending (a pending pane
// keeps its state and is waited for by wait_discussions_closed) and wakes all its waiters. Answers
// every entry of the session, in the registry's order. Does not wait.
std::vector<std::shared_ptr<PaneEntry>> wake_discussion_streams(DiscussionPaneRegistry& registry, uint64_t session);

// For each entry in order: waits until its state is no longer Pending, retires it (waking its
// state waiters), then waits until its admitted count is 0; then lets it go. The two locks of an
// entry are never held at once. No time limit: a spawn that never settles or a lease never
// released keeps the caller waiting.
void wait_discussions_closed(std::vector<std::shared_ptr<PaneEntry>> entries);

}  // namespace scrivlane::discussions
