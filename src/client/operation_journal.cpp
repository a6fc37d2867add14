/*
 * Reads and updates the operation journal through shared cells, handing out copies of statuses and
 * ids so callers can use them without holding its locks.
 */
#include "client/operation_journal.h"

#include <algorithm>

namespace scrivlane::client {

OperationStatus operation_status_of(OperationJournalLock& journal, const ipc::OperationId& operation) {
  auto records = journal.lock();
  auto it = records->records.find(operation);
  if (it == records->records.end()) return OperationStatus{OperationStatus::Unknown{}};
  auto status = it->second->status.lock();
  return *status;
}

OperationStatus set_operation_status(OperationCell& cell, base::PoisonMutex<OperationStatus>::Guard guard,
                                     OperationStatus status) {
  *guard = std::move(status);
  // Copied before the unlock, because another thread may store a newer status right after it.
  OperationStatus copy = *guard;
  // Unlocking first keeps woken waiters from blocking at once on this guard.
  guard.unlock();
  cell.changed.notify_all();
  return copy;
}

std::vector<ipc::OperationId> operations_of_client_run(OperationJournalLock& journal, std::string_view client_run) {
  // Declared outside the block so that the sort runs after the journal lock is released; the ids
  // are a snapshot.
  std::vector<ipc::OperationId> out;
  {
    auto records = journal.lock();
    for (const auto& [id, cell] : records->records) {
      if (id.client_run == client_run) out.push_back(id);
    }
  }
  // The map orders one client run's ids by sequence already; the sort keeps that a promise of
  // this function rather than of the map's comparator.
  std::stable_sort(out.begin(), out.end(),
                   [](const ipc::OperationId& a, const ipc::OperationId& b) { return a.sequence < b.sequence; });
  return out;
}

std::shared_ptr<OperationCell> insert_operation_record(OperationJournalLock& journal, const ipc::OperationId& operation,
                                                       std::string fingerprint, OperationStatus status) {
  auto cell = std::make_shared<OperationCell>(std::move(fingerprint), std::move(status));
  auto records = journal.lock();
  // Replacing a record installs a new cell: holders of the old one keep it alive but see no status
  // stored in the new one.
  records->records.insert_or_assign(operation, cell);
  return cell;
}

}  // namespace scrivlane::client
