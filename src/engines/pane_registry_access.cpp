/*
 * Keeps one process-wide reference to the pane registry behind a mutex, which both reading and
 * replacing it take.
 */
#include "engines/pane_registry_access.h"

#include <mutex>
#include <utility>

namespace scrivlane::engines {

namespace {

struct Installed {
  std::mutex mu;
  std::shared_ptr<PaneRegistryAccess> access;
};

Installed& installed() {
  static Installed slot;
  return slot;
}

}  // namespace

std::shared_ptr<PaneRegistryAccess> pane_registry_access() {
  std::lock_guard held(installed().mu);
  return installed().access;
}

std::shared_ptr<PaneRegistryAccess> install_pane_registry_access(std::shared_ptr<PaneRegistryAccess> access) {
  std::lock_guard held(installed().mu);
  // The replaced reference moves out to the caller, so its release does not happen under the lock.
  return std::exchange(installed().access, std::move(access));
}

}  // namespace scrivlane::engines
