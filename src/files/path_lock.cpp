#include "files/path_lock.h"

#include <map>
#include <string>

#include "base/path.h"
#include "base/poison_mutex.h"

namespace scrivlane::files {

namespace {
// Keyed by base::path_key, which is equal for two paths exactly when their components are.
using Registry = std::map<std::string, PathMutex, std::less<>>;
}  // namespace

PathMutex path_lock(std::string_view path) {
  static base::PoisonMutex<Registry> registry;
  std::string key = base::path_key(path);
  auto guard = registry.lock();  // used regardless of a poisoned mark: the map stays whole
  auto it = guard->find(key);
  if (it == guard->end()) it = guard->emplace(std::move(key), std::make_shared<std::mutex>()).first;
  return it->second;
}

}  // namespace scrivlane::files
