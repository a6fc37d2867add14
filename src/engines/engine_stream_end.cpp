/*
 * Ends what an engine leaves behind: its registry entry, its child, its pending close request and
 * its stream binding. The owner token ties the work to one generation, so a late call for an ended
 * engine leaves a newer one alone. Locks are taken in short scopes, and a poisoned one stops the
 * step that needs it.
 */
#include "engines/engine_stream_end.h"

#include <optional>

#include "engines/discussion_events.h"
#include "engines/discussion_persistence.h"
#include "engines/discussion_runtime.h"
#include "engines/pane_registry_access.h"
#include "engines/pending_close.h"

namespace scrivlane::engines {

void finish_engine_exit(DiscussState& state, std::string_view id, uint64_t owner_token) {
  std::shared_ptr<EngineProcess> engine;
  {
    auto map = state.registry.lock();
    if (map.was_poisoned()) return;
    // The shared pointer keeps the record alive after it leaves the registry, for the stop at the
    // end.
    engine = EngineRegistry::lookup(*map, id);
  }
  if (!engine) return;
  {
    auto process = engine->process_lock.lock();
    if (process.was_poisoned() || engine->owner_token != owner_token) return;
  }
  {
    auto map = state.registry.lock();
    // No lock was held between the two blocks, so another engine may have been registered for the
    // id meanwhile. Comparing the records keeps that one in place.
    if (map.was_poisoned() || EngineRegistry::lookup(*map, id) != engine) return;
    EngineRegistry::remove(*map, id);
  }
  auto process = engine->process_lock.lock();
  if (process.was_poisoned()) return;
  if (engine->discussion) engine->stream_gate->close_and_clear_answer(*engine->discussion, owner_token);
  engine->kill(*process);
}

void close_stream_bindings(DiscussState& state, const std::shared_ptr<LiveDiscussion>& live, uint64_t owner_token,
                           const std::shared_ptr<StreamGate>& gate, EventOwner& owner) {
  std::optional<V2OriginWire> origin = current_stream_origin(owner);
  std::shared_ptr<PaneRegistryAccess> panes = pane_registry_access();
  if (!origin || !panes || !panes->is_session_stale(origin->session)) {
    clear_pending_close(*live, owner_token);
    return;
  }
  // The gate's lock comes before the close lock, and both stay held until the function returns.
  auto closed = gate->closed.lock();
  if (closed.was_poisoned()) return;
  auto pending = live->close.lock();
  if (pending.was_poisoned()) return;
  if (!*pending || (*pending)->owner_token != owner_token) return;
  // The request is taken out before it is applied; success leaves the slot empty, and failure puts
  // it back below.
  PendingClose request = std::move(**pending);
  pending->reset();
  *closed = true;
  if (apply_close_outcome(*live, request.outcome)) return;
  *pending = std::move(request);
  finish_open_bindings(state, origin->session, owner_token, gate, live);
}

bool is_discussion_deleted(std::string_view path) {
  auto runtime = discussion_runtime(path);
  auto io = runtime->io_lock.lock();
  if (io.was_poisoned()) return false;
  return discussion_tombstoned(*io, path);
}

void release_discussion_binding(std::string_view path, uint64_t owner_token) {
  auto runtime = discussion_runtime(path);
  auto bindings = runtime->stream_registry.lock();
  if (bindings.was_poisoned()) return;
  bindings->erase(owner_token);
}

}  // namespace scrivlane::engines
