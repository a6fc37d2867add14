#include "engines/engine_exit.h"

#include <memory>
#include <mutex>
#include <vector>

#include "engines/pending_close.h"

namespace scrivlane::engines {

namespace {

// Engines the exit leaves alone: kept here, never destroyed, so that dropping the last reference
// does not stop their child after all, and threads still using the record find it intact.
void keep_for_exit(std::shared_ptr<EngineProcess> engine) {
  static auto* mu = new std::mutex();
  static auto* kept = new std::vector<std::shared_ptr<EngineProcess>>();
  std::lock_guard lock(*mu);
  kept->push_back(std::move(engine));
}

}  // namespace

void stop_engines_at_exit(DiscussState& state) {
  state.stop_epoch.fetch_add(1, std::memory_order_acq_rel);
  std::vector<std::shared_ptr<EngineProcess>> taken;
  {
    auto map = state.registry.lock();
    if (map.was_poisoned()) return;
    taken.reserve(map->size());
    for (auto& [id, engine] : *map) taken.push_back(std::move(engine));
    map->clear();
  }
  for (auto& engine : taken) {
    auto process = engine->process_lock.lock();
    if (process.was_poisoned()) {
      process.unlock();
      keep_for_exit(std::move(engine));
      continue;
    }
    if (engine->discussion) (void)flush_pending_close(*engine->discussion, engine->owner_token, *engine->stream_gate);
    engine->kill(*process);
  }
}

}  // namespace scrivlane::engines
