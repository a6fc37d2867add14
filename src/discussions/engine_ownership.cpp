/*
 * Compares the pane that launched an engine with a caller's pane key, and removes an engine from
 * the registry for its owner. take_engine_if_owned looks the engine up, checks ownership under its
 * process lock, then takes the registry lock and looks again before removing it.
 */
#include "discussions/engine_ownership.h"

#include "base/path.h"

namespace scrivlane::discussions {

PaneKey pane_key_of(const engines::V2OriginWire& origin) {
  return PaneKey{origin.client_run, origin.sequence, origin.session};
}

engines::V2OriginWire origin_of(const PaneKey& key) {
  return engines::V2OriginWire{key.client_run, key.sequence, key.session};
}

bool engine_owned_by(const engines::EngineProcess& engine, const std::optional<PaneKey>& owner) {
  if (!owner) return true;
  // An engine launched by no pane cannot match a named owner, though a caller without an owner may
  // take it.
  if (!engine.owner_pane) return false;
  return pane_key_of(*engine.owner_pane) == *owner;
}

base::Result<std::shared_ptr<engines::EngineProcess>> take_engine_if_owned(engines::EngineRegistry& registry,
                                                                           std::string_view id,
                                                                           std::string_view document_path,
                                                                           const std::optional<PaneKey>& owner) {
  auto found = registry.get(id);
  if (!found) return std::unexpected(std::move(found.error()));
  std::shared_ptr<engines::EngineProcess> engine = std::move(*found);
  if (!engine) return nullptr;

  auto process = engine->process_lock.lock();
  if (process.was_poisoned()) return base::fail("discussion process lock poisoned");
  const bool ours = engine->discussion && base::same_path(engine->discussion->document_path, document_path) &&
                    engine_owned_by(*engine, owner);
  if (!ours) return base::fail("discussion is owned by another pane");
  auto map = registry.lock();
  if (map.was_poisoned()) return base::fail("discussion registry poisoned");
  // The first lookup may be out of date by now. Comparing pointers keeps a newer engine with the
  // same id from being removed in its place.
  if (engines::EngineRegistry::lookup(*map, id) != engine) return nullptr;
  engines::EngineRegistry::remove(*map, id);
  return engine;
}

}  // namespace scrivlane::discussions
