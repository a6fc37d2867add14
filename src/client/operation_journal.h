// The operation journal: the lifecycle operations the page asked for, keyed by their
// `OperationId`, each with its request fingerprint and its current `OperationStatus`.
//
// The journal is one region of `BootstrapClientRegistry` (bootstrap_client_registry.h), behind
// the registry's journal lock. Each record is a shared cell with a mutex of its own around the
// status and a condition variable broadcast after every status store, so that a command waiting
// for an operation can keep the cell after the journal lock is released.
//
// Lock order: the registry's takeover lock, then the journal lock, then one cell's lock. The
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
#include "store/material_field.h"
#include "store/store_transition.h"

namespace scrivlane::client {

// What became of the outgoing document's state, proven before a successor replaced it.
enum class ReceiptSink : uint8_t { Source = 0, ExactSidecar = 1, PendingInjectLedger = 2, VerifiedRecovery = 3 };

struct ReceiptSubject {
  struct Body {
    std::string node;
    uint64_t revision = 0;
    friend bool operator==(const Body&, const Body&) = default;
  };
  struct Title {
    std::string node;
    uint64_t revision = 0;
    friend bool operator==(const Title&, const Title&) = default;
  };
  struct Material {
    std::string id;
    store::MaterialField field = store::MaterialField::Note;
    uint64_t revision = 0;
    friend bool operator==(const Material&, const Material&) = default;
  };
  struct Discussion {
    std::string id;
    uint64_t revision = 0;
    friend bool operator==(const Discussion&, const Discussion&) = default;
  };
  struct Inject {
    std::string ticket;
    std::string payload_hash;
    friend bool operator==(const Inject&, const Inject&) = default;
  };
  std::variant<Body, Title, Material, Discussion, Inject> value;
  friend bool operator==(const ReceiptSubject&, const ReceiptSubject&) = default;
};

struct MaterialReceipt {
  ReceiptSubject subject;
  ReceiptSink sink = ReceiptSink::Source;
  friend bool operator==(const MaterialReceipt&, const MaterialReceipt&) = default;
};

// Where the outgoing document's bytes were kept: its source file or a verified recovery bundle.
enum class DocumentSink : uint8_t { Source = 0, VerifiedRecovery = 1 };

struct DocumentReceipt {
  uint64_t session = 0;
  uint64_t model_revision = 0;
  std::string content_hash;
  DocumentSink sink = DocumentSink::Source;
  friend bool operator==(const DocumentReceipt&, const DocumentReceipt&) = default;
};

struct RecoveryBundle {
  std::string document_path;
  std::string materials_path;
  friend bool operator==(const RecoveryBundle&, const RecoveryBundle&) = default;
};

// A held material field handed on to the successor of a take-disk reload.
struct CarriedForwardDatum {
  std::string material_id;
  std::string field;
  std::string value;
  uint64_t revision = 0;
  std::string value_hash;
  uint64_t from = 0;
  uint64_t to = 0;
  friend bool operator==(const CarriedForwardDatum&, const CarriedForwardDatum&) = default;
};

using store::DiscardAuthority;

struct OutgoingDisposition {
  struct NoOutgoing {
    friend bool operator==(const NoOutgoing&, const NoOutgoing&) = default;
  };
  struct FollowedDisk {
    uint64_t outgoing = 0;
    std::string conflict;
    std::string observed_hash;
    friend bool operator==(const FollowedDisk&, const FollowedDisk&) = default;
  };
  struct Preserved {
    DocumentReceipt document;
    std::vector<MaterialReceipt> materials;
    std::optional<RecoveryBundle> recovery_bundle;
    friend bool operator==(const Preserved&, const Preserved&) = default;
  };
  struct AuthorizedDiscard {
    DiscardAuthority authority = DiscardAuthority::ReplaceCurrentPath;
    std::vector<CarriedForwardDatum> carried_forward;
    std::optional<RecoveryBundle> recovery_bundle;
    friend bool operator==(const AuthorizedDiscard&, const AuthorizedDiscard&) = default;
  };
  std::variant<NoOutgoing, FollowedDisk, Preserved, AuthorizedDiscard> value;
  friend bool operator==(const OutgoingDisposition&, const OutgoingDisposition&) = default;
};

inline constexpr std::string_view kRecoveryDegraded = "recovery-degraded";
inline constexpr std::string_view kTransitionBackendDegraded = "transition-backend-degraded";
inline constexpr std::string_view kPostEffectDegraded = "post-effect-degraded";

struct TransitionWarning {
  std::string code;
  std::optional<std::string> effect;
  std::optional<std::string> detail;
  std::optional<nlohmann::json> data;
  friend bool operator==(const TransitionWarning&, const TransitionWarning&) = default;
};

// The result of a finished transition: aborted before anything was installed, or committed.
struct TransitionOutcome {
  struct Aborted {
    store::TransitionStage stage = store::TransitionStage::Validate;
    std::optional<uint64_t> outgoing;  // the session held in DocState when the abort was recorded
    std::string code;
    std::optional<std::string> detail;
    std::optional<nlohmann::json> data;
    friend bool operator==(const Aborted&, const Aborted&) = default;
  };
  struct Committed {
    store::TransitionAction action = store::TransitionAction::Open;
    std::optional<uint64_t> current;  // the session open after the commit
    OutgoingDisposition disposition;
    std::vector<TransitionWarning> warnings;
    friend bool operator==(const Committed&, const Committed&) = default;
  };
  std::variant<Aborted, Committed> value;
  friend bool operator==(const TransitionOutcome&, const TransitionOutcome&) = default;
};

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
    // The authoritative snapshot's JSON text, written once and shared by every copy of the
    // status; null when no document is open.
    std::shared_ptr<const std::string> projection;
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

// Replaces the cell's status with `status` and answers a copy of it. The caller holds the cell's
// lock in `guard`; it is released before the change is broadcast.
OperationStatus set_operation_status(OperationCell& cell, base::PoisonMutex<OperationStatus>::Guard guard,
                                     OperationStatus status);

// A copy of the status of `operation`: unknown without a record. Takes the journal lock, then
// the record's lock, and copies under both (a committed-core projection is shared, not copied).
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
