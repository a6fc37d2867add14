// The managed state of the discussion engines: the registry of running engines (at most one per
// discussion id), the closes deferred to a document session's teardown, and the stop epoch.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/poison_mutex.h"
#include "engines/deferred_closes.h"
#include "engines/engine_process.h"
#include "engines/live_discussion.h"

namespace scrivlane::engines {

using EngineMap = std::map<std::string, std::shared_ptr<EngineProcess>, std::less<>>;

// The engine currently running for each discussion id, behind the registry lock ("discussion
// registry poisoned"). The lock is held only for one map operation, and nothing is taken inside
// it.
class EngineRegistry {
 public:
  // The engine registered for `id` (a new reference), or none.
  base::Result<std::shared_ptr<EngineProcess>> get(std::string_view id);
  // Whether `id` maps to this very engine (identity).
  base::Result<bool> is_current(std::string_view id, const EngineProcess* engine);
  // Every (id, engine) pair, copied under the lock.
  base::Result<std::vector<std::pair<std::string, std::shared_ptr<EngineProcess>>>> entries();

  // Map operations for a caller that holds the lock (the guard of `lock()`).
  static bool contains(const EngineMap& map, std::string_view id);
  static std::shared_ptr<EngineProcess> lookup(const EngineMap& map, std::string_view id);
  static std::shared_ptr<EngineProcess> insert(EngineMap& map, std::string id, std::shared_ptr<EngineProcess> engine);
  static std::shared_ptr<EngineProcess> remove(EngineMap& map, std::string_view id);

  base::PoisonMutex<EngineMap>::Guard lock() { return map_.lock(); }
  // Clears the poisoned mark (tests that poisoned the lock end with this).
  void clear_poison() { map_.clear_poison(); }

 private:
  base::PoisonMutex<EngineMap> map_;
};

// The managed state of the engines ("discussions"), created empty at start-up.
struct DiscussState {
  EngineRegistry registry;
  // The closes kept for the teardown of their document session (deferred_closes.h).
  DeferredCloses deferred_closes;
  // Raised once (acquire-release) when the application exits, before the engines are stopped; a
  // turn runner that finds it changed since it started treats its discussion as gone.
  std::atomic<uint64_t> stop_epoch{0};
};

}  // namespace scrivlane::engines
