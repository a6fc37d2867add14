#include "discussions/pane_registry.h"

#include <utility>

namespace scrivlane::discussions {

void release_work_lease(PaneEntry& entry) {
  auto operations = entry.operations.lock();
  if (operations->admitted > 0) --operations->admitted;
  entry.drained.notify_all();
}

void PaneWorkLease::drop() {
  if (!entry_) return;
  release_work_lease(*entry_);
  entry_.reset();
}

std::expected<PaneWorkLease, ipc::V2CommandError> DiscussionPaneRegistry::admit(const PaneKey& key,
                                                                                std::string_view discussion_id) {
  auto tables = tables_.lock();
  if (tables->stale_sessions.contains(key.session)) return std::unexpected(ipc::V2CommandError::of("stale-session"));
  auto it = tables->panes.find(key);
  if (it == tables->panes.end()) return std::unexpected(ipc::V2CommandError::of("stale-pane"));
  std::shared_ptr<PaneEntry> entry = it->second;
  auto state = entry->state.lock();
  switch (state->kind) {
    case PaneStateKind::Retired:
      return std::unexpected(ipc::V2CommandError::of("stale-pane"));
    case PaneStateKind::Failed:
      if (state->error) return std::unexpected(*state->error);
      return std::unexpected(ipc::V2CommandError::of("pane-instance-conflict"));
    case PaneStateKind::Bound:
    case PaneStateKind::Stopped:
      if (state->discussion_id == discussion_id) break;
      [[fallthrough]];
    default:
      return std::unexpected(ipc::V2CommandError::of("pane-instance-conflict"));
  }
  auto operations = entry->operations.lock();
  if (operations->closing) return std::unexpected(ipc::V2CommandError::of("stale-pane"));
  ++operations->admitted;
  return PaneWorkLease(std::move(entry));
}

std::shared_ptr<PaneEntry> DiscussionPaneRegistry::swap_lease(const PaneKey& key, std::shared_ptr<PaneEntry> entry) {
  auto tables = tables_.lock();
  auto& slot = tables->panes[key];
  return std::exchange(slot, std::move(entry));
}

namespace {

template <class Map>
std::vector<std::shared_ptr<PaneEntry>> entries_of(const Map& panes, uint64_t session) {
  std::vector<std::shared_ptr<PaneEntry>> out;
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
  operations->closing = true;
  if (!keep_pending || state->kind != PaneStateKind::Pending) {
    *state = PaneState{PaneStateKind::Retired, std::nullopt, std::nullopt};
    entry.state_changed.notify_all();
  }
  entry.drained.notify_all();
}

}  // namespace

std::optional<std::vector<std::shared_ptr<PaneEntry>>> DiscussionPaneRegistry::session_entries(uint64_t session) {
  auto tables = tables_.lock();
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
  seal_entry(*entry, false);
}

std::vector<std::shared_ptr<PaneEntry>> wake_discussion_streams(DiscussionPaneRegistry& registry, uint64_t session) {
  auto tables = registry.tables_.lock();
  tables->stale_sessions.insert(session);
  auto entries = entries_of(tables->panes, session);
  for (const auto& entry : entries) seal_entry(*entry, true);
  return entries;
}

void wait_discussions_closed(std::vector<std::shared_ptr<PaneEntry>> entries) {
  for (auto& entry : entries) {
    {
      auto state = entry->state.lock();
      entry->state_changed.wait(state.native(), [&] { return state->kind != PaneStateKind::Pending; });
      *state = PaneState{PaneStateKind::Retired, std::nullopt, std::nullopt};
      entry->state_changed.notify_all();
    }
    {
      auto operations = entry->operations.lock();
      entry->drained.wait(operations.native(), [&] { return operations->admitted == 0; });
    }
    entry.reset();
  }
}

}  // namespace scrivlane::discussions
