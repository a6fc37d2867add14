// The client registry: which page load of a web view is the one client that may command the
// core, the takeover leases that carry a retired client's operations to its successor, and the
// operation journal.
//
// `BootstrapClientRegistry` is a managed state registered empty at start-up. It holds three
// independent regions, each behind its own poisonable mutex:
//   1. the client-entry lock: one `ClientEntry` per `ClientKey` and the client load generation;
//   2. the journal lock: the operation journal (operation_journal.h);
//   3. the takeover lock: one `TakeoverLease` per `ClientKey` and the recovery generation.
// Lock order: takeover, then either client entries or journal (never both at once here), then
// one record's lock. `DocState` is never taken while a registry lock is held; the registry's
// locks may be taken under `DocState`. Every registry lock is used even when poisoned.
//
// A client run id is the decimal client load generation, ":" and a new ULID ("7:01J..."); only
// the key ("main", "main") ever gets an entry, since the page-load hook and the hello pass
// through require_main_window first.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/id_source.h"
#include "base/poison_mutex.h"
#include "base/safe_counter.h"
#include "client/operation_journal.h"
#include "ipc/guards.h"
#include "ipc/operation_id.h"

namespace scrivlane::client {

// (window label, web view label) of a web view.
using ClientKey = ipc::WebviewKey;

enum class ClientEntryState {
  Delivered,  // registered and handed to the page; not claimed by a hello
  Claiming,   // a hello of this client run has begun
  Active,     // a hello of this client run has completed: the web view's current client run
};

// Made by the first hello of a client run, shared by the entry and every hello in progress.
// Compared by identity: a hello may only activate an entry that still holds its very claim.
struct ClientClaim {
  std::string client_run;
  uint64_t generation = 0;
};

struct ClientEntry {
  ClientEntryState state = ClientEntryState::Delivered;
  std::shared_ptr<const ClientClaim> claim;  // present when claiming or active
  std::string client_run;
  uint64_t generation = 0;
};

inline constexpr std::string_view kClientLoadGenerationExhausted = "client load generation exhausted";
inline constexpr std::string_view kRecoveryGenerationExhausted = "recovery generation exhausted";

struct ClientEntries {
  std::map<ClientKey, ClientEntry> entries;
  // One generation for each registration, 1 first; exhausted after 2^53-1.
  base::SafeCounter load_generation{kClientLoadGenerationExhausted};
};

// The operations a retired client run left in the journal, offered to the next client.
struct TakeoverLease {
  std::string id;                                   // "takeover:" and a ULID
  std::vector<ipc::OperationId> displaced_records;  // ascending sequence; never empty
  uint64_t recovery_generation = 0;                 // 1..=2^53-1
  // The client run whose hello last received the lease; empty when opened or offered again.
  std::optional<std::string> claimed_by;
};

// The last successful takeover acknowledgement of a web view.
struct AcknowledgedTakeover {
  std::string lease_id;
  std::string client_run;
};

struct TakeoverState {
  std::map<ClientKey, TakeoverLease> leases;
  std::map<ClientKey, AcknowledgedTakeover> acknowledged_takeovers;
  // The last acknowledged committed restart-update operation: the one the relaunch accepts.
  std::optional<ipc::OperationId> retained_acknowledgement;
  // One generation for each opened lease, 1 first; exhausted after 2^53-1.
  base::SafeCounter recovery_generation{kRecoveryGenerationExhausted};
  // The ULIDs of client run ids and takeover lease ids (base::new_ulid() when empty); tests fix
  // them here.
  base::IdSource ids;
};

class BootstrapClientRegistry {
 public:
  base::PoisonMutex<ClientEntries> clients;
  OperationJournalLock journal;
  base::PoisonMutex<TakeoverState> takeover;
};

// operation_client_is_stale: false (current) only when the key's entry exists, its client run
// equals `client_run` byte for byte and it is active; true otherwise. Takes the client-entry lock
// for the lookup alone and holds no lock when it returns.
bool operation_client_is_stale(BootstrapClientRegistry& registry, const ClientKey& key, std::string_view client_run);

// The client run of the key's entry when that entry is active, else none. Takes and releases the
// client-entry lock.
std::optional<std::string> active_client_run_of_webview(BootstrapClientRegistry& registry, const ClientKey& key);

// Lookups by key; null when absent. The caller holds the lock of the map.
ClientEntry* client_entry_for_webview(ClientEntries& entries, const ClientKey& key);
TakeoverLease* takeover_lease_for_client(TakeoverState& takeover, const ClientKey& key);

// Removes and returns the key's entry, whatever its state. The caller holds the client-entry lock.
std::optional<ClientEntry> remove_client_entry(ClientEntries& entries, const ClientKey& key);

// Retires a client into a takeover lease. The caller holds the takeover lock (`takeover` is
// the data behind it); the journal lock is taken for the collection of records.
// - The key has a lease already: its claimedBy is emptied; nothing else changes.
// - No displaced client run, or the journal keeps no record of it: nothing.
// - Otherwise a lease {"takeover:" + ULID, its records by ascending sequence, the next recovery
//   generation, no claimedBy} is stored. A recovery generation above 2^53-1 fails with
//   "recovery generation exhausted" and stores nothing.
base::Result<void> advance_client_takeover(BootstrapClientRegistry& registry, TakeoverState& takeover,
                                           const ClientKey& key, const std::optional<std::string>& displaced);

// Retires what is still active for the key (see advance_client_takeover), then stores a new
// delivered entry for the next client load generation and returns its client run id. The
// takeover lock is held from the retirement to the insertion. A generation that cannot be
// raised fails with "client load generation exhausted" and stores no entry.
base::Result<std::string> register_client_load(BootstrapClientRegistry& registry, const ClientKey& key);

// Retiring the web view's client: under the takeover lock, the active client run (if any) is
// noted, the key's entry is removed whatever its state, and advance_client_takeover runs with the
// noted run.
base::Result<void> retire_client(BootstrapClientRegistry& registry, const ClientKey& key);

}  // namespace scrivlane::client
