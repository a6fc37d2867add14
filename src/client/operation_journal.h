// The operation journal: the lifecycle operations the page asked for, keyed by their
// `OperationId`, each with its request fingerprint and its current `OperationStatus`.
//
// The journal is one region of `BootstrapClientRegistry` (bootstrap_client_registry.h), behind
// the registry's journal lock. Each record is a shared cell with a mutex of its own around the
// status and a condition variable broadcast after every status store, so that a command waiting
// for an operation can keep the cell after the journal lock is released.
//
// Lock order: the registry's coordinator lock, then the journal lock, then one cell's lock. The
// journal lock and the client-entry lock are never held together. Every lock here is taken even
// when an earlier holder failed while holding it; the data is used as it is.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/poison_mutex.h"
#include "ipc/operation_id.h"

namespace scrivlane::client {

// The result of a finished transition. Its members are defined by the operations subsystem; the
// journal only holds it, shared and unchanged.
struct TransitionOutcome;

struct OperationStatus {
  // Never stored: the answer for an OperationId without a record.
  struct Unknown {};
  struct Pending {
    ipc::OperationId operation;
  };
  struct Cancelled {
    ipc::OperationId operation;
    std::optional<uint64_t> current;  // session open after the cancel
  };
  struct Aborted {
    std::shared_ptr<const TransitionOutcome> outcome;
  };
  struct CommittedCore {
    std::optional<uint64_t> current;
    // The authoritative snapshot held as a JSON value; none when no document is open.
    std::optional<nlohmann::json> projection;
  };
  struct CommittedComplete {
    std::shared_ptr<const TransitionOutcome> outcome;
  };

  std::variant<Unknown, Pending, Cancelled, Aborted, CommittedCore, CommittedComplete> value;

  // Pending and committed-core: the operation is still running or still has effects to settle.
  bool is_active() const {
    return std::holds_alternative<Pending>(value) || std::holds_alternative<CommittedCore>(value);
  }
  bool is_unknown() const { return std::holds_alternative<Unknown>(value); }
};

// One retained operation.
struct OperationCell {
  OperationCell(std::string fingerprint, OperationStatus status)
      : fingerprint(std::move(fingerprint)), status(std::in_place, std::move(status)) {}

  // "sha256:" and 64 lowercase hexadecimal digits over the request; fixed at creation.
  const std::string fingerprint;
  base::PoisonMutex<OperationStatus> status;
  // Broadcast after every status store (waiters use status's native lock).
  std::condition_variable changed;
};

// Orders OperationIds by client run (bytes), then sequence.
struct OperationIdLess {
  bool operator()(const ipc::OperationId& a, const ipc::OperationId& b) const {
    if (a.client_run != b.client_run) return a.client_run < b.client_run;
    return a.sequence < b.sequence;
  }
};

// The data behind the journal lock.
struct OperationJournal {
  // At most this many records are retained, counting every status.
  static constexpr size_t kCapacity = 32;

  std::map<ipc::OperationId, std::shared_ptr<OperationCell>, OperationIdLess> records;
  // Per client run, the highest sequence that has been acknowledged and removed.
  std::map<std::string, uint64_t, std::less<>> retired;
};

using OperationJournalLock = base::PoisonMutex<OperationJournal>;

// A copy of the status of `operation`: unknown without a record. Takes the journal lock, then
// the record's lock.
OperationStatus operation_status_of(OperationJournalLock& journal, const ipc::OperationId& operation);

// The ids of every record whose client run equals `client_run` byte for byte, whatever its
// status, in ascending sequence. Takes the journal lock alone.
std::vector<ipc::OperationId> operations_of_client_run(OperationJournalLock& journal, std::string_view client_run);

// Adds a record for `operation` with `status`, replacing any record of that id. The admission of
// the operations subsystem decides whether a record may be added; this only stores it. Takes the
// journal lock. Returns the cell.
std::shared_ptr<OperationCell> insert_operation_record(OperationJournalLock& journal, const ipc::OperationId& operation,
                                                       std::string fingerprint, OperationStatus status);

}  // namespace scrivlane::client
