/*
 * Looks up and changes the table of running engines. The members lock for one operation and turn a
 * poisoned lock into an error; the static functions work on a map whose lock the caller already
 * holds, so several steps can share one lock.
 */
#include "engines/discuss_state.h"

namespace scrivlane::engines {

namespace {
constexpr std::string_view kPoisoned = "discussion registry poisoned";
}

base::Result<std::shared_ptr<EngineProcess>> EngineRegistry::get(std::string_view id) {
  auto map = map_.lock();
  if (map.was_poisoned()) return base::fail(std::string(kPoisoned));
  return lookup(*map, id);
}

base::Result<bool> EngineRegistry::is_current(std::string_view id, const EngineProcess* engine) {
  auto map = map_.lock();
  if (map.was_poisoned()) return base::fail(std::string(kPoisoned));
  auto found = lookup(*map, id);
  // An unknown id looks up as null, so without the second test a null engine would count as
  // current.
  return found.get() == engine && engine != nullptr;
}

base::Result<std::vector<std::pair<std::string, std::shared_ptr<EngineProcess>>>> EngineRegistry::entries() {
  auto map = map_.lock();
  if (map.was_poisoned()) return base::fail(std::string(kPoisoned));
  // The copied references keep the engines alive after the lock is released.
  return std::vector<std::pair<std::string, std::shared_ptr<EngineProcess>>>(map->begin(), map->end());
}

bool EngineRegistry::contains(const EngineMap& map, std::string_view id) { return map.contains(id); }

std::shared_ptr<EngineProcess> EngineRegistry::lookup(const EngineMap& map, std::string_view id) {
  auto it = map.find(id);
  return it == map.end() ? nullptr : it->second;
}

std::shared_ptr<EngineProcess> EngineRegistry::insert(EngineMap& map, std::string id,
                                                      std::shared_ptr<EngineProcess> engine) {
  // The engine is copied here, so it is still there to replace an existing entry.
  auto [it, added] = map.try_emplace(std::move(id), engine);
  if (added) return nullptr;
  return std::exchange(it->second, std::move(engine));
}

std::shared_ptr<EngineProcess> EngineRegistry::remove(EngineMap& map, std::string_view id) {
  auto it = map.find(id);
  if (it == map.end()) return nullptr;
  // Moved out before the erase, so the caller receives the map's reference.
  auto engine = std::move(it->second);
  map.erase(it);
  return engine;
}

}  // namespace scrivlane::engines
