/*
 * Decides which pane may work on a discussion and follows a pane from its request to its
 * retirement. admit_discussion_pane gives a ticket (admitted, join or replay), and
 * register_discussion_pane takes it back with the outcome, settles the pending entry and wakes the
 * joins waiting on it. The admit functions count work leases on an entry; closing bars new leases
 * and waits for the count to reach zero. Nested locks are taken in the order tables, entry state,
 * entry operations. To close a session, wake_discussion_streams comes first and its list goes to
 * wait_discussions_closed.
 */
#include "discussions/pane_registry.h"

#include <limits>
#include <utility>

namespace scrivlane::discussions {

namespace {

constexpr uint64_t kMaxAdmitted = std::numeric_limits<uint64_t>::max();

std::unexpected<ipc::V2CommandError> refuse(std::string_view code) {
  return std::unexpected(ipc::V2CommandError::of(code));
}

// A repeat of a request is known by both kind and key; the same key under another kind is a
// different request.
bool same_request(const PaneState& state, PaneRequestKind kind, std::string_view request_key) {
  return state.request == kind && state.request_key == request_key;
}

// Raises the admitted count of a pane that is not closing: "stale-pane" when closing, the
// invariant failure when the count is at its largest (the entry unchanged).
std::expected<PaneWorkLease, ipc::V2CommandError> admit_operation(const std::shared_ptr<PaneEntry>& entry,
                                                                  bool was_bound) {
  auto operations = entry->operations.lock();
  // Checked under the same lock that raises the count, so a closing pane cannot gain a lease after
  // its waiter has seen zero.
  if (operations->closing) return refuse("stale-pane");
  if (operations->admitted == kMaxAdmitted) {
    return std::unexpected(ipc::V2CommandError::with_detail("discussion-failed", std::string(kAdmittedExhausted)));
  }
  ++operations->admitted;
  return PaneWorkLease(entry, was_bound);
}

// Retiring drops the discussion id, the error, the request and the summary, so a retired pane can
// no longer be replayed or matched to a discussion.
PaneState retired() { return PaneState{PaneStateKind::Retired, std::nullopt, std::nullopt}; }

}  // namespace

base::Result<void> release_work_lease(PaneEntry& entry) {
  auto operations = entry.operations.lock();
  // A count of zero means a release without a matching admission. Refusing it keeps the unsigned
  // count from wrapping round to its largest value.
  if (operations->admitted == 0) return base::fail("discussion work lease released exactly once");
  --operations->admitted;
  // Wakes the waiters after any release; wait_drained checks for itself whether the count is zero.
  entry.drained.notify_all();
  return {};
}

base::Result<void> PaneWorkLease::drop() {
  // The entry is let go after the first drop, so a second call succeeds without lowering the count
  // again.
  if (!entry_) return {};
  auto released = release_work_lease(*entry_);
  entry_.reset();
  return released;
}

// Admits work on a pane that is already bound to this discussion, or was bound and then stopped.
// Unlike admit_exclusive it does not create an entry for an unknown key.
std::expected<PaneWorkLease, ipc::V2CommandError> DiscussionPaneRegistry::admit(const PaneKey& key,
                                                                                std::string_view discussion_id) {
  auto tables = tables_.lock();
  if (tables->stale_sessions.contains(key.session)) return refuse("stale-session");
  auto it = tables->panes.find(key);
  if (it == tables->panes.end()) return refuse("stale-pane");
  std::shared_ptr<PaneEntry> entry = it->second;
  auto state = entry->state.lock();
  switch (state->kind) {
    case PaneStateKind::Retired:
      return refuse("stale-pane");
    case PaneStateKind::Failed:
      // A failed pane repeats the error its launch ended with, so later calls learn the cause.
      if (state->error) return std::unexpected(*state->error);
      return refuse("pane-instance-conflict");
    case PaneStateKind::Bound:
    case PaneStateKind::Stopped:
      // A match leaves the switch and goes on to the lease; another discussion falls through to
      // the conflict, as do pending and claimed panes.
      if (state->discussion_id == discussion_id) break;
      [[fallthrough]];
    default:
      return refuse("pane-instance-conflict");
  }
  return admit_operation(entry, true);
}

// Admits work from a pane that may not have been seen before. An unknown key is claimed for the
// discussion on the spot, and later calls pass only while they name the same discussion.
std::expected<PaneWorkLease, ipc::V2CommandError> DiscussionPaneRegistry::admit_exclusive(
    const PaneKey& key, std::string_view discussion_id) {
  auto tables = tables_.lock();
  if (tables->stale_sessions.contains(key.session)) return refuse("stale-session");
  // The index operator inserts a null slot for a new key; the next line fills it under the same
  // lock, so no other caller sees it empty.
  auto& slot = tables->panes[key];
  if (!slot) slot = std::make_shared<PaneEntry>(PaneState{PaneStateKind::Claimed, std::string(discussion_id)});
  std::shared_ptr<PaneEntry> entry = slot;
  auto state = entry->state.lock();
  switch (state->kind) {
    case PaneStateKind::Retired:
      return refuse("stale-pane");
    case PaneStateKind::Failed:
      if (state->error) return std::unexpected(*state->error);
      return refuse("pane-instance-conflict");
    case PaneStateKind::Claimed:
    case PaneStateKind::Bound:
    case PaneStateKind::Stopped:
      // The lease records whether the pane was bound: false for a mere claim, true for a bound or
      // stopped pane.
      if (state->discussion_id == discussion_id) return admit_operation(entry, state->kind != PaneStateKind::Claimed);
      return refuse("pane-instance-conflict");
    case PaneStateKind::Pending:
      break;
  }
  return refuse("pane-instance-conflict");
}

// Gives nothing where the other admissions give an error, and takes a pending pane too, whatever
// discussion it is for.
std::optional<PaneWorkLease> DiscussionPaneRegistry::admit_for_recovery(const PaneKey& key) {
  auto tables = tables_.lock();
  if (tables->stale_sessions.contains(key.session)) return std::nullopt;
  auto it = tables->panes.find(key);
  if (it == tables->panes.end()) return std::nullopt;
  std::shared_ptr<PaneEntry> entry = it->second;
  auto state = entry->state.lock();
  if (state->kind != PaneStateKind::Pending && state->kind != PaneStateKind::Bound &&
      state->kind != PaneStateKind::Stopped) {
    return std::nullopt;
  }
  auto operations = entry->operations.lock();
  // The limit is tested before the count is raised, so it cannot overflow.
  if (operations->closing || operations->admitted == kMaxAdmitted) return std::nullopt;
  ++operations->admitted;
  return PaneWorkLease(std::move(entry), true);
}

// Records that a pane's engine has stopped, whether or not its launch has been registered yet.
void DiscussionPaneRegistry::note_engine_stop(const PaneKey& key) {
  std::shared_ptr<PaneEntry> entry;
  {
    auto tables = tables_.lock();
    auto it = tables->panes.find(key);
    if (it == tables->panes.end()) return;
    entry = it->second;
  }
  auto state = entry->state.lock();
  if (state->kind == PaneStateKind::Pending) {
    // The stop came before the launch was registered. The mark is kept for
    // register_discussion_pane, which then settles the pane as stopped and not as bound.
    state->stop_seen = true;
  } else if (state->kind == PaneStateKind::Bound) {
    state->kind = PaneStateKind::Stopped;
    // The stored summary is what replays and joins receive, so it must stop claiming a live
    // engine.
    if (state->summary) state->summary->live = false;
  }
  entry->state_changed.notify_all();
}

// Puts an entry under the key and returns the one it replaces, null when there was none. A ticket
// for the replaced entry is then no longer current, and registering it ends in "stale-pane".
std::shared_ptr<PaneEntry> DiscussionPaneRegistry::swap_lease(const PaneKey& key, std::shared_ptr<PaneEntry> entry) {
  auto tables = tables_.lock();
  auto& slot = tables->panes[key];
  return std::exchange(slot, std::move(entry));
}

namespace {

// Collects a session's entries as shared pointers, so they outlive the tables lock. The caller
// holds that lock while this runs.
template <class Map>
std::vector<std::shared_ptr<PaneEntry>> entries_of(const Map& panes, uint64_t session) {
  std::vector<std::shared_ptr<PaneEntry>> out;
  // The walk starts at the lowest key of the session and ends at the first key of another. It
  // relies on the map ordering keys by session first.
  for (auto it = panes.lower_bound(PaneKey{std::string(), 0, session});
       it != panes.end() && it->first.session == session; ++it) {
    out.push_back(it->second);
  }
  return out;
}

// Sets closing, retires the entry unless `keep_pending` finds it pending, and wakes every waiter.
// The caller holds neither lock of the entry.
void seal_entry(PaneEntry& entry, bool keep_pending) {
  auto state = entry.state.lock();
  auto operations = entry.operations.lock();
  // Set even when a pending entry is kept, so no lease can be added while its launch is still
  // being settled.
  operations->closing = true;
  // A pending entry is left for register_discussion_pane to settle. Retiring it here would let
  // wait_discussions_closed go on before the launch had reported back.
  if (!keep_pending || state->kind != PaneStateKind::Pending) {
    *state = retired();
    entry.state_changed.notify_all();
  }
  entry.drained.notify_all();
}

void wait_drained(PaneEntry& entry) {
  auto operations = entry.operations.lock();
  // The wait gives up the operations lock while it sleeps, which lets release_work_lease lower the
  // count. A caller that holds a lease on this entry itself would wait for ever.
  entry.drained.wait(operations.native(), [&] { return operations->admitted == 0; });
}

}  // namespace

std::optional<std::vector<std::shared_ptr<PaneEntry>>> DiscussionPaneRegistry::session_entries(uint64_t session) {
  auto tables = tables_.lock();
  // No value means the session is not stale; an empty list means it is stale and had no panes.
  if (!tables->stale_sessions.contains(session)) return std::nullopt;
  return entries_of(tables->panes, session);
}

bool DiscussionPaneRegistry::is_session_stale(uint64_t session) {
  auto tables = tables_.lock();
  return tables->stale_sessions.contains(session);
}

void DiscussionPaneRegistry::retire_pane(const PaneKey& key) {
  std::shared_ptr<PaneEntry> entry;
  {
    auto tables = tables_.lock();
    auto it = tables->panes.find(key);
    if (it == tables->panes.end()) return;
    entry = it->second;
  }
  // A pending pane is retired at once here, so its later registration finds it no longer pending
  // and answers "stale-pane". This call does not wait for leases.
  seal_entry(*entry, false);
}

// Retires the session's panes for one discussion, then waits until their leases are returned.
// Failed and already retired panes are passed over.
void DiscussionPaneRegistry::retire_discussion(uint64_t session, std::string_view discussion_id) {
  std::vector<std::shared_ptr<PaneEntry>> kept;
  {
    auto tables = tables_.lock();
    for (const auto& entry : entries_of(tables->panes, session)) {
      auto state = entry->state.lock();
      const bool bound_here = (state->kind == PaneStateKind::Bound || state->kind == PaneStateKind::Stopped ||
                               state->kind == PaneStateKind::Claimed || state->kind == PaneStateKind::Pending) &&
                              state->discussion_id == discussion_id;
      if (!bound_here) continue;
      auto operations = entry->operations.lock();
      operations->closing = true;
      *state = retired();
      entry->state_changed.notify_all();
      entry->drained.notify_all();
      kept.push_back(entry);
    }
  }
  // The tables lock has been given up by now, so other panes can be admitted and registered while
  // these drain.
  for (const auto& entry : kept) wait_drained(*entry);
}

std::vector<std::shared_ptr<PaneEntry>> wake_discussion_streams(DiscussionPaneRegistry& registry, uint64_t session) {
  auto tables = registry.tables_.lock();
  // The stale mark and the list are made under one tables lock, so no pane can join the session
  // between them and be left out.
  tables->stale_sessions.insert(session);
  auto entries = entries_of(tables->panes, session);
  for (const auto& entry : entries) seal_entry(*entry, true);
  return entries;
}

void wait_discussions_closed(std::vector<std::shared_ptr<PaneEntry>> entries) {
  for (auto& entry : entries) {
    {
      auto state = entry->state.lock();
      // A pending pane is settled by its own registration, which finds the session stale, retires
      // the entry and signals here.
      entry->state_changed.wait(state.native(), [&] { return state->kind != PaneStateKind::Pending; });
      *state = retired();
      entry->state_changed.notify_all();
    }
    // The state lock is released before this wait, so calls that need the pane's state are not
    // held up by slow leases.
    wait_drained(*entry);
    entry.reset();
  }
}

std::expected<PaneAdmission, ipc::V2CommandError> admit_discussion_pane(DiscussionPaneRegistry& registry,
                                                                        const PaneKey& key, PaneRequestKind kind,
                                                                        std::string_view request_key,
                                                                        std::optional<std::string_view> discussion_id) {
  std::shared_ptr<PaneEntry> entry;
  {
    auto tables = registry.tables_.lock();
    if (tables->stale_sessions.contains(key.session)) return refuse("stale-session");
    auto& slot = tables->panes[key];
    if (!slot) {
      // The request's kind and key are stored with the pending state, so a repeat can be
      // recognised while the launch is still running.
      PaneState pending{PaneStateKind::Pending, std::nullopt, std::nullopt, kind, std::string(request_key)};
      if (discussion_id) pending.discussion_id = std::string(*discussion_id);
      slot = std::make_shared<PaneEntry>(std::move(pending));
      return PaneAdmission{PaneAdmission::Admitted{key, slot}};
    }
    entry = slot;
  }
  // The tables lock is no longer held; the shared pointer keeps the entry alive even if its slot
  // is replaced meanwhile.
  auto state = entry->state.lock();
  switch (state->kind) {
    case PaneStateKind::Pending:
      if (same_request(*state, kind, request_key)) {
        // The same request came twice. The second caller waits on this entry for the first one's
        // result and does not launch again.
        return PaneAdmission{PaneAdmission::Join{std::string(request_key), std::move(entry), kind}};
      }
      return refuse("pane-instance-conflict");
    case PaneStateKind::Bound:
      if (same_request(*state, kind, request_key) && state->summary) {
        return PaneAdmission{PaneAdmission::Replay{state->summary->clone()}};
      }
      return refuse("pane-instance-conflict");
    case PaneStateKind::Stopped: {
      // A stopped pane can start again only by a resume of the same discussion; a repeat of the
      // old request is a conflict.
      if (kind != PaneRequestKind::Resume || !discussion_id || state->discussion_id != *discussion_id) {
        return refuse("pane-instance-conflict");
      }
      auto operations = entry->operations.lock();
      if (operations->closing) return refuse("stale-pane");
      // Work admitted while the pane was stopped must finish first. Both this lock and the state
      // lock stay held, so no lease can slip in before the pane turns pending.
      if (operations->admitted != 0) return refuse("pane-instance-conflict");
      *state = PaneState{PaneStateKind::Pending, std::string(*discussion_id), std::nullopt, PaneRequestKind::Resume,
                         std::string(request_key)};
      entry->state_changed.notify_all();
      return PaneAdmission{PaneAdmission::Admitted{key, std::move(entry)}};
    }
    case PaneStateKind::Claimed:
      return refuse("pane-instance-conflict");
    case PaneStateKind::Failed:
      if (same_request(*state, kind, request_key) && state->error) return std::unexpected(*state->error);
      return refuse("pane-instance-conflict");
    case PaneStateKind::Retired:
      break;
  }
  return refuse("stale-pane");
}

// Ends what admit_discussion_pane began. For a replay or a join the passed outcome is ignored, as
// the answer comes from the entry; for an admitted ticket the outcome decides the new state.
std::expected<DiscussionSummary, ipc::V2CommandError> register_discussion_pane(
    DiscussionPaneRegistry& registry, PaneAdmission ticket,
    std::expected<DiscussionSummary, ipc::V2CommandError> outcome) {
  if (auto* replay = std::get_if<PaneAdmission::Replay>(&ticket.value)) return std::move(replay->summary);
  if (auto* join = std::get_if<PaneAdmission::Join>(&ticket.value)) {
    auto state = join->entry->state.lock();
    join->entry->state_changed.wait(state.native(), [&] { return state->kind != PaneStateKind::Pending; });
    switch (state->kind) {
      case PaneStateKind::Bound:
      case PaneStateKind::Stopped:
        // The request is compared again after the wait: the pane may have bound, stopped and been
        // resumed under another key before this waiter ran.
        if (same_request(*state, join->kind, join->request_key) && state->summary) return state->summary->clone();
        break;
      case PaneStateKind::Failed:
        if (same_request(*state, join->kind, join->request_key) && state->error) return std::unexpected(*state->error);
        break;
      case PaneStateKind::Retired:
        return refuse("stale-pane");
      default:
        break;
    }
    return refuse("pane-instance-conflict");
  }

  auto& admitted = std::get<PaneAdmission::Admitted>(ticket.value);
  auto tables = registry.tables_.lock();
  auto it = tables->panes.find(admitted.key);
  // The key must still lead to the entry the ticket was made for; an equal key with a replaced
  // entry does not count.
  const bool current = it != tables->panes.end() && it->second == admitted.entry;
  const bool stale = tables->stale_sessions.contains(admitted.key.session);
  auto state = admitted.entry->state.lock();
  const bool pending = state->kind == PaneStateKind::Pending;
  // The result came too late if the session closed, the entry was replaced or the pane was
  // retired. The entry ends retired even when the launch succeeded.
  const bool superseded = stale || !current || !pending;
  std::expected<DiscussionSummary, ipc::V2CommandError> answer;
  if (superseded) {
    *state = retired();
    // A closed session is named first when several of the reasons hold.
    answer = refuse(stale ? "stale-session" : "stale-pane");
  } else if (!outcome) {
    *state =
        PaneState{PaneStateKind::Failed, std::nullopt, outcome.error(), state->request, std::move(state->request_key)};
    answer = std::move(outcome);
  } else {
    // Read before the new state overwrites it; the new state starts with the mark cleared.
    const bool stopped = state->stop_seen;
    // This copy stays in the entry for later joins and replays, while the outcome itself goes back
    // to the caller.
    DiscussionSummary kept = outcome->clone();
    if (stopped) kept.live = false;  // its engine has already halted or exited
    *state = PaneState{stopped ? PaneStateKind::Stopped : PaneStateKind::Bound,
                       outcome->id,
                       std::nullopt,
                       state->request,
                       std::move(state->request_key),
                       false,
                       std::move(kept)};
    answer = std::move(outcome);
  }
  // Signals on the late, failed and successful paths alike; without it, joins and a closing
  // session would sleep on.
  admitted.entry->state_changed.notify_all();
  return answer;
}

}  // namespace scrivlane::discussions
