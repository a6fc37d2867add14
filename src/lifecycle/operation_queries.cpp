/*
 * Follows an operation by its id once the journal may know it: reads its status, cancels it, or
 * retires its record. The entry points take the takeover lock before the caller check and hold it
 * to their end, so the lease or client run that allowed the call still stands when the journal is
 * read or changed. Retiring erases the record and raises a per-run mark in the journal, which
 * later tells a finished id from one never seen. A client run retires its own ids through
 * transition_ack, and those of a displaced run through the lease in client_takeover_ack.
 */
#include "lifecycle/operation_queries.h"

#include <algorithm>

namespace scrivlane::lifecycle {

namespace {

using client::OperationStatus;
using ipc::V2CommandError;

std::unexpected<V2CommandError> refuse(std::string_view code, std::string detail) {
  return std::unexpected(V2CommandError::with_detail(code, std::move(detail)));
}
std::unexpected<V2CommandError> refuse(std::string_view code) { return std::unexpected(V2CommandError::of(code)); }

// Only these statuses allow retirement. A record at committed-core is not among them, so it stays
// until its completion is stored.
bool is_terminal(const OperationStatus& s) {
  return std::holds_alternative<OperationStatus::Cancelled>(s.value) ||
         std::holds_alternative<OperationStatus::Aborted>(s.value) ||
         std::holds_alternative<OperationStatus::CommittedComplete>(s.value);
}

// One inclusive mark per client run: with the mark at 7, sequences up to 7 count as retired and 8
// does not, even if 6 was never recorded. Callers therefore look in records first, where a live
// record below the mark is still found.
bool is_retired(const client::OperationJournal& journal, const ipc::OperationId& op) {
  auto w = journal.retired.find(op.client_run);
  return w != journal.retired.end() && w->second >= op.sequence;
}

// `op` must not refer to the key inside records, because it is read again after the erase.
void retire(client::OperationJournal& journal, const ipc::OperationId& op) {
  journal.records.erase(op);
  auto [w, inserted] = journal.retired.try_emplace(op.client_run, op.sequence);
  // Acknowledgements may come out of order: retiring 5 after 7 keeps the mark at 7, so 6 and 7 do
  // not become unknown again.
  if (!inserted) w->second = std::max(w->second, op.sequence);
}

bool is_committed_restart(const OperationStatus& s) {
  const auto* done = std::get_if<OperationStatus::CommittedComplete>(&s.value);
  if (done == nullptr || !done->outcome) return false;
  const auto* c = std::get_if<client::TransitionOutcome::Committed>(&done->outcome->value);
  return c != nullptr && c->action == store::TransitionAction::RestartUpdate;
}

}  // namespace

std::expected<void, V2CommandError> authorize_operation_caller(client::BootstrapClientRegistry& registry,
                                                               client::TakeoverState& takeover,
                                                               const OperationCaller& caller,
                                                               const ipc::OperationId& operation) {
  // Comes before the ownership test, so a stale run is refused even for its own operations.
  if (client::operation_client_is_stale(registry, caller.key, caller.client_run)) return refuse("stale-client");
  if (operation.client_run == caller.client_run) return {};
  // The operation belongs to another run here. Holding a lease is not enough: this run must have
  // claimed it, and the exact id must be listed.
  const client::TakeoverLease* lease = client::takeover_lease_for_client(takeover, caller.key);
  if (lease != nullptr && lease->claimed_by == caller.client_run &&
      std::find(lease->displaced_records.begin(), lease->displaced_records.end(), operation) !=
          lease->displaced_records.end()) {
    return {};
  }
  return refuse("stale-client");
}

std::expected<OperationStatus, V2CommandError> transition_status(client::BootstrapClientRegistry& registry,
                                                                 const OperationCaller& caller,
                                                                 const ipc::OperationId& operation) {
  auto takeover = registry.takeover.lock();
  if (auto ok = authorize_operation_caller(registry, *takeover, caller, operation); !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  return client::operation_status_of(registry.journal, operation);
}

std::expected<OperationStatus, V2CommandError> transition_cancel(client::BootstrapClientRegistry& registry,
                                                                 store::DocState& state, const OperationCaller& caller,
                                                                 const ipc::OperationId& operation,
                                                                 std::string_view fingerprint) {
  auto doc = state.lock_for_command();
  if (!doc) return refuse("write-failed", std::string(store::kStateLockPoisoned));
  std::optional<uint64_t> current;
  // A missing or invalid session leaves `current` empty and does not stop the cancel.
  if (auto s = (*doc)->session(); s && store::is_valid_session(*s)) current = *s;
  auto takeover = registry.takeover.lock();
  if (auto ok = authorize_operation_caller(registry, *takeover, caller, operation); !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  const bool leased = client::takeover_lease_for_client(*takeover, caller.key) != nullptr;
  auto journal = registry.journal.lock();
  // A record already present is only reported, so cancelling a running operation does not stop it.
  // This lookup precedes the lease and capacity refusals, which lets a leased caller or a full
  // journal still get an answer.
  if (auto it = journal->records.find(operation); it != journal->records.end()) {
    if (it->second->fingerprint != fingerprint) {
      return refuse("operation-id-conflict", "operation id was cancelled with a different fingerprint");
    }
    return *it->second->status.lock();
  }
  if (is_retired(*journal, operation)) {
    return refuse("operation-id-conflict", "operation sequence has already been retired");
  }
  if (leased) return refuse("operation-capacity", "a displaced transition must be reconciled before a new transition");
  if (journal->records.size() >= client::OperationJournal::kCapacity) {
    return refuse("operation-capacity", "operation journal reached its retained-record capacity");
  }
  OperationStatus cancelled{OperationStatus::Cancelled{operation, current}};
  // The stored record is what makes a later request with this id be refused at admission. The id
  // cannot be present yet, since the journal has stayed locked since the lookup.
  journal->records.emplace(operation, std::make_shared<client::OperationCell>(std::string(fingerprint), cancelled));
  return cancelled;
}

std::expected<void, V2CommandError> transition_ack(client::BootstrapClientRegistry& registry,
                                                   const OperationCaller& caller, const ipc::OperationId& operation) {
  auto takeover = registry.takeover.lock();
  if (client::operation_client_is_stale(registry, caller.key, caller.client_run)) return refuse("stale-client");
  // Stricter than authorize_operation_caller: a lease that lists the operation does not help here.
  if (operation.client_run != caller.client_run) {
    return refuse("operation-id-conflict", "displaced operations must be acknowledged by takeover lease");
  }
  bool restart = false;
  {
    auto journal = registry.journal.lock();
    auto it = journal->records.find(operation);
    if (it != journal->records.end()) {
      // The status is copied so that the cell's lock ends with this statement, before retire
      // erases the record that holds the cell.
      OperationStatus status = *it->second->status.lock();
      if (!is_terminal(status)) return refuse("not-complete");
      // The marker follows the status this acknowledgement retires, not an earlier reading.
      restart = is_committed_restart(status);
      retire(*journal, operation);
    } else if (!is_retired(*journal, operation)) {
      return refuse("unknown-operation");
    }
  }
  if (restart) takeover->retained_acknowledgement = operation;
  return {};
}

std::expected<void, V2CommandError> ack_displaced_operations(client::OperationJournalLock& journal,
                                                             const std::vector<ipc::OperationId>& operations) {
  auto records = journal.lock();
  std::vector<ipc::OperationId> collected;
  // Checks everything before retiring anything: for a finished A and a running B the answer is
  // "not-complete" and A keeps its record. An id listed twice is harmless, as its second retire
  // erases nothing and leaves the mark alone.
  for (const auto& op : operations) {
    auto it = records->records.find(op);
    if (it != records->records.end()) {
      if (!is_terminal(*it->second->status.lock())) return refuse("not-complete");
      collected.push_back(op);
    } else if (!is_retired(*records, op)) {
      return refuse("unknown-operation");
    }
  }
  for (const auto& op : collected) retire(*records, op);
  return {};
}

std::expected<void, V2CommandError> client_takeover_ack(client::BootstrapClientRegistry& registry,
                                                        const OperationCaller& caller, std::string_view lease_id) {
  auto takeover = registry.takeover.lock();
  if (client::operation_client_is_stale(registry, caller.key, caller.client_run)) return refuse("stale-client");
  // A repeated acknowledgement finds its lease already erased, so it must be recognised before the
  // lease lookup, which would refuse it. Only the latest one per client key is remembered.
  if (auto it = takeover->acknowledged_takeovers.find(caller.key); it != takeover->acknowledged_takeovers.end() &&
                                                                   it->second.client_run == caller.client_run &&
                                                                   it->second.lease_id == lease_id) {
    return {};
  }
  const client::TakeoverLease* lease = client::takeover_lease_for_client(*takeover, caller.key);
  if (lease == nullptr || lease->claimed_by != caller.client_run || lease->id != lease_id) {
    return refuse("invalid-takeover", "takeover lease is not authorized for the current client");
  }
  const std::vector<ipc::OperationId> displaced = lease->displaced_records;
  // A failure returns with the lease still in place, so the client can acknowledge again once the
  // active operation ends.
  if (auto acked = ack_displaced_operations(registry.journal, displaced); !acked) return acked;
  // Copied because the lease must not be read after the erase below.
  const std::string id = lease->id;
  takeover->leases.erase(caller.key);
  takeover->acknowledged_takeovers.insert_or_assign(caller.key, client::AcknowledgedTakeover{id, caller.client_run});
  return {};
}

}  // namespace scrivlane::lifecycle
