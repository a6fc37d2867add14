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
#include <variant>
#include <vector>

#include "base/error.h"
#include "base/poison_mutex.h"
#include "discussions/discussion_summary.h"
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

// Which request bound (or is binding, or failed to bind) a pane.
enum class PaneRequestKind : uint8_t { Spawn = 0, Resume = 1 };

// The data of each state: Pending {request, stop_seen, discussion_id for a resume, request_key};
// Bound and Stopped {request, discussion_id, request_key, summary}; Claimed {discussion_id};
// Failed {request, error, request_key}; Retired nothing.
struct PaneState {
  PaneStateKind kind = PaneStateKind::Pending;
  // The discussion the pane is bound to or claims (none for a spawn still pending, and once
  // retired).
  std::optional<std::string> discussion_id;
  // The stored error of a Failed spawn or resume, answered to every later admission.
  std::optional<ipc::V2CommandError> error;
  PaneRequestKind request = PaneRequestKind::Spawn;
  // The caller's opaque key of the request, compared byte for byte with `request`.
  std::string request_key;
  // Pending only: a halt or exit of the discussion's engine reached the pane meanwhile.
  bool stop_seen = false;
  // Bound and Stopped: the summary the spawn or resume answered, replayed to a repeat.
  std::optional<DiscussionSummary> summary;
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

// Lowers the entry's admitted count by one and wakes the waiters of `drained`. Once per lease:
// with no operation admitted, the count is left as it is and the answer is "discussion work
// lease released exactly once".
base::Result<void> release_work_lease(PaneEntry& entry);

// Proof that one operation was admitted on a pane; releases it when dropped.
class PaneWorkLease {
 public:
  explicit PaneWorkLease(std::shared_ptr<PaneEntry> entry, bool was_bound = false)
      : entry_(std::move(entry)), was_bound_(was_bound) {}
  PaneWorkLease(PaneWorkLease&& other) noexcept : entry_(std::move(other.entry_)), was_bound_(other.was_bound_) {}
  PaneWorkLease& operator=(PaneWorkLease&&) = delete;
  ~PaneWorkLease() { (void)drop(); }

  // Releases the operation now (release_work_lease's answer); nothing the second time.
  base::Result<void> drop();

  // For an exclusive admission: the pane was Bound or Stopped (false: Claimed).
  bool was_bound() const { return was_bound_; }

 private:
  std::shared_ptr<PaneEntry> entry_;
  bool was_bound_ = false;
};

// The ticket of a spawn or resume admission.
struct PaneAdmission {
  // This call owns the entry's Pending state: it runs the request and registers its outcome.
  struct Admitted {
    PaneKey key;
    std::shared_ptr<PaneEntry> entry;
  };
  // An identical request is running: registration waits for its outcome.
  struct Join {
    std::string request_key;
    std::shared_ptr<PaneEntry> entry;
    PaneRequestKind kind;
  };
  // An identical request already succeeded: its summary is the answer.
  struct Replay {
    DiscussionSummary summary;
  };
  std::variant<Admitted, Join, Replay> value;
};

// The invariant failure of an admission past the largest count.
inline constexpr std::string_view kAdmittedExhausted = "discussion admitted-operation count exhausted";

// The managed state ("panes"), created with no entries and no stale sessions. One lock guards the
// pane table and the stale sessions; it comes before any entry's locks and a poisoned lock is used
// all the same. Entries are never removed while the process runs.
class DiscussionPaneRegistry {
 public:
  // Admits one operation of the pane `key` on its bound discussion `discussion_id`: "stale-session"
  // for a stale session, "stale-pane" for an unknown, retired or closing pane,
  // "pane-instance-conflict" for a pending or claimed pane or one bound to another discussion, the
  // stored error of a failed one.
  // An admitted count already at its largest ends the call with {"discussion-failed",
  // "discussion admitted-operation count exhausted"}, the entry unchanged.
  std::expected<PaneWorkLease, ipc::V2CommandError> admit(const PaneKey& key, std::string_view discussion_id);

  // As admit, but a pane without an entry gets a Claimed entry for `discussion_id`: Claimed with
  // the same id is admitted with was_bound false, Bound or Stopped with it with was_bound true;
  // another id, or Pending, "pane-instance-conflict"; Failed its stored error; Retired or closing
  // "stale-pane".
  std::expected<PaneWorkLease, ipc::V2CommandError> admit_exclusive(const PaneKey& key, std::string_view discussion_id);

  // Admission for an engine recovery the pane did not ask for: a lease when the session is not
  // stale and the pane's entry is Pending, Bound or Stopped (any discussion), not closing and below
  // the largest count; otherwise none.
  std::optional<PaneWorkLease> admit_for_recovery(const PaneKey& key);

  // A halt or exit of the pane's engine was delivered to it: Pending notes it (stop_seen), Bound
  // becomes Stopped with the same data and its summary no longer live; other states stay. Wakes
  // the state's waiters in every case. Nothing when the pane has no entry.
  void note_engine_stop(const PaneKey& key);

  // Retires every pane of `session` bound to, claiming, or resuming `discussion_id`, then waits
  // until each has no admitted operation. The caller must hold no lease of those panes.
  void retire_discussion(uint64_t session, std::string_view discussion_id);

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
  friend std::expected<PaneAdmission, ipc::V2CommandError> admit_discussion_pane(DiscussionPaneRegistry&,
                                                                                 const PaneKey&, PaneRequestKind,
                                                                                 std::string_view,
                                                                                 std::optional<std::string_view>);
  friend std::expected<DiscussionSummary, ipc::V2CommandError> register_discussion_pane(
      DiscussionPaneRegistry&, PaneAdmission, std::expected<DiscussionSummary, ipc::V2CommandError>);

  struct Tables {
    std::map<PaneKey, std::shared_ptr<PaneEntry>> panes;
    std::set<uint64_t> stale_sessions;
  };
  base::PoisonMutex<Tables> tables_;
};

// Admits a spawn (no discussion id) or a resume (`discussion_id`) of the pane `key` with
// `request_key`: "stale-session" for a stale session; for a pane with an entry, Pending with the
// same request joins it, Bound with the same request replays its summary, Stopped resumed on its
// own discussion with nothing admitted becomes Pending again (closing: "stale-pane", operations
// admitted: "pane-instance-conflict"), Failed with the same request answers its stored error,
// Retired "stale-pane", anything else "pane-instance-conflict"; a pane without an entry gets a
// Pending one and the call is Admitted.
std::expected<PaneAdmission, ipc::V2CommandError> admit_discussion_pane(DiscussionPaneRegistry& registry,
                                                                        const PaneKey& key, PaneRequestKind kind,
                                                                        std::string_view request_key,
                                                                        std::optional<std::string_view> discussion_id);

// Settles a ticket. Replay: its summary. Join: waits until the running request leaves Pending,
// then its summary (Bound or Stopped by the same request) or its stored error (Failed by it),
// "stale-pane" when Retired, else "pane-instance-conflict". Admitted: when the session went
// stale, the entry was replaced or is no longer Pending, the entry is Retired and the answer is
// "stale-session" or "stale-pane"; otherwise an error makes it Failed and is the answer, a summary
// makes it Bound (Stopped when a stop was seen while pending) and is the answer. `outcome` is
// dropped for Join and Replay.
std::expected<DiscussionSummary, ipc::V2CommandError> register_discussion_pane(
    DiscussionPaneRegistry& registry, PaneAdmission ticket,
    std::expected<DiscussionSummary, ipc::V2CommandError> outcome);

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
