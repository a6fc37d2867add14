// The keys of ledger lines that were dealt with (placed, captured into the inbox, or abandoned)
// but are not yet removed from their ledger file.
//
// One process-wide registry, behind its own mutex (used even when poisoned), maps a ledger path
// (compared component by component) to its key set. An entry stays until a removal of its keys
// succeeded, so a failed rewrite is retried by the next removal for that ledger, and a key
// recorded here is never captured again by this process. Nothing is persisted.
//
// Lock order: this mutex, then `pending_ledger_mutex()`, then the ledger's file lock; the
// sweeper and the orphan flush hold it across their captures, which take DocState.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/poison_mutex.h"
#include "bridge/pending_ledger.h"

namespace scrivlane::bridge {

// The registry's content: the key set of each ledger, keyed by base::path_key of its path.
struct PendingRemovals {
  std::map<std::string, InjectKeySet, std::less<>> sets;
};

class PendingRemovalRegistry : public base::PoisonMutex<PendingRemovals> {
 public:
  // The process's registry.
  static PendingRemovalRegistry& global();
};

// The functions below take the registry's content: the caller holds its mutex.

// The set recorded for `ledger_path`; null when there is none.
InjectKeySet* pending_removal_set(PendingRemovals& held, std::string_view ledger_path);

// Removes and answers the set recorded for `ledger_path`; none when there is none.
std::optional<InjectKeySet> take_pending_removal(PendingRemovals& held, std::string_view ledger_path);

// Adds `key` to the set of `ledger_path`, creating an empty set first when there is none.
void record_pending_removal(PendingRemovals& held, std::string_view ledger_path, InjectKey key);

// Gives up this process's line for `ticket`: records (process_run_id(), ticket) for removal and
// removes every key recorded for the ledger from the file, forgetting them when that succeeds.
// A failure leaves the keys recorded for the next removal of that ledger (the next forget, sweep
// or orphan flush). Without a ledger path nothing happens. Takes the registry's mutex and holds it
// throughout, so it waits for a sweep in progress. Needs: the caller holds neither the registry's
// mutex nor `pending_ledger_mutex()`.
void forget_pending_inject(const std::optional<std::string>& ledger_path, std::string_view ticket);

}  // namespace scrivlane::bridge
