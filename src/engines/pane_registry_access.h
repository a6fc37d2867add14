// What the engines ask of the discussion pane registry, which lives in a room above them: the
// registry implements this interface and the application installs it once the registry is
// managed. Until then the engines run without it ("when the pane registry exists").
#pragma once

#include <cstdint>
#include <memory>

#include "engines/event_owner.h"

namespace scrivlane::engines {

class PaneRegistryAccess {
 public:
  virtual ~PaneRegistryAccess() = default;

  // Marks the pane's entry closing and retired and wakes its waiters; no such entry: nothing.
  virtual void retire_pane(const V2OriginWire& pane) = 0;
  // The pane's engine ended ("exit" or "halted" delivered): a pending entry is marked, a bound one
  // becomes stopped, and its waiters are woken; no such entry: nothing. The registry's lock
  // poisoning is ignored.
  virtual void note_engine_stop(const V2OriginWire& pane) = 0;
  // Admission of an engine recovery the pane did not ask for: a held share of the pane's entry,
  // released when the last reference is dropped, or null when the pane may not take it (stale
  // session, no entry, an entry not pending, bound or stopped, closing, or at its maximum).
  virtual std::shared_ptr<void> admit_for_recovery(const V2OriginWire& pane) = 0;
  // Whether the discussions of `session` are being closed all at once.
  virtual bool is_session_stale(uint64_t session) = 0;
};

// The installed registry, or null before one was installed. Safe from any thread; the caller
// keeps its own reference for as long as it uses it.
std::shared_ptr<PaneRegistryAccess> pane_registry_access();

// Installs `access` process-wide (null uninstalls) and answers the one it replaced, which a test
// that installs a fake puts back.
std::shared_ptr<PaneRegistryAccess> install_pane_registry_access(std::shared_ptr<PaneRegistryAccess> access);

}  // namespace scrivlane::engines
