/*
 * Decides which client run of a web view is current and hands the journal records of a displaced
 * run to the next one. register_client_load and retire_client both hold the takeover lock
 * throughout, note the active run, and let advance_client_takeover open or re-offer a lease. The
 * client-entry lock is taken only for short stretches inside that, and is free whenever the
 * journal is read.
 */
#include "client/bootstrap_client_registry.h"

#include <fmt/format.h>

#include "ipc/field_contract.h"

namespace scrivlane::client {

bool operation_client_is_stale(BootstrapClientRegistry& registry, const ClientKey& key, std::string_view client_run) {
  auto clients = registry.clients.lock();
  const ClientEntry* entry = client_entry_for_webview(*clients, key);
  // An absent entry is tested first, so the two later tests never dereference null.
  return entry == nullptr || entry->client_run != client_run || entry->state != ClientEntryState::Active;
}

std::optional<std::string> active_client_run_of_webview(BootstrapClientRegistry& registry, const ClientKey& key) {
  auto clients = registry.clients.lock();
  const ClientEntry* entry = client_entry_for_webview(*clients, key);
  if (entry == nullptr || entry->state != ClientEntryState::Active) return std::nullopt;
  // Returns a copy, which stays valid after the lock is released.
  return entry->client_run;
}

ClientEntry* client_entry_for_webview(ClientEntries& entries, const ClientKey& key) {
  auto it = entries.entries.find(key);
  return it == entries.entries.end() ? nullptr : &it->second;
}

TakeoverLease* takeover_lease_for_client(TakeoverState& takeover, const ClientKey& key) {
  auto it = takeover.leases.find(key);
  return it == takeover.leases.end() ? nullptr : &it->second;
}

std::optional<ClientEntry> remove_client_entry(ClientEntries& entries, const ClientKey& key) {
  auto node = entries.entries.extract(key);
  if (node.empty()) return std::nullopt;
  return std::move(node.mapped());
}

base::Result<void> advance_client_takeover(BootstrapClientRegistry& registry, TakeoverState& takeover,
                                           const ClientKey& key, const std::optional<std::string>& displaced) {
  if (TakeoverLease* lease = takeover_lease_for_client(takeover, key)) {
    // Offered again to the next client, unchanged otherwise; the displaced run adds nothing.
    lease->claimed_by.reset();
    return {};
  }
  // Only an active run is ever passed as displaced, so a page that was delivered or claiming but
  // never became active opens no lease.
  if (!displaced) return {};
  std::vector<ipc::OperationId> records = operations_of_client_run(registry.journal, *displaced);
  if (records.empty()) return {};
  // The generation is raised only once there are records to offer, so retirements that leave
  // nothing behind do not use one up.
  auto generation = takeover.recovery_generation.next();
  if (!generation) return std::unexpected(std::move(generation.error()));
  takeover.leases.insert_or_assign(key, TakeoverLease{fmt::format("takeover:{}", base::fresh_id(takeover.ids)),
                                                      std::move(records), *generation, std::nullopt});
  return {};
}

base::Result<void> retire_client(BootstrapClientRegistry& registry, const ClientKey& key) {
  auto coordinator = registry.takeover.lock();
  std::optional<std::string> active = active_client_run_of_webview(registry, key);
  {
    // The inner scope releases the client-entry lock before advance_client_takeover takes the
    // journal lock. The run was noted beforehand because the entry is gone afterwards.
    auto clients = registry.clients.lock();
    remove_client_entry(*clients, key);
  }
  return advance_client_takeover(registry, *coordinator, key, active);
}

base::Result<std::string> register_client_load(BootstrapClientRegistry& registry, const ClientKey& key) {
  auto coordinator = registry.takeover.lock();
  std::optional<std::string> active = active_client_run_of_webview(registry, key);
  // A failure here returns before the entries are touched, so the key's old entry stays as it was.
  if (auto advanced = advance_client_takeover(registry, *coordinator, key, active); !advanced) {
    return std::unexpected(std::move(advanced.error()));
  }
  auto clients = registry.clients.lock();
  auto generation = clients->load_generation.next();
  if (!generation) return std::unexpected(std::move(generation.error()));
  std::string candidate = fmt::format("{}:{}", *generation, base::fresh_id(coordinator->ids));
  // Replaces the old entry, so from here the previous run is stale; the new one is stale too until
  // its state becomes active.
  clients->entries.insert_or_assign(key, ClientEntry{ClientEntryState::Delivered, nullptr, candidate, *generation});
  return candidate;
}

}  // namespace scrivlane::client
