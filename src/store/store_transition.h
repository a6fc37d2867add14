// The store's part of a lifecycle transition: preserve the outgoing document, prepare the
// successor record, and report what was done.
//
// The transition backend marks the DocState slot, releases the lock and calls
// execute_store_transition with its own copy of the outgoing record; the step runs without
// DocState (the mark keeps editors away) and hands the successor back for the backend to install
// under the lock when it commits. When the transition aborts, reconcile_aborted_preparation puts
// the outgoing record (as the step left it: saved, rescued or holding a new conflict) back and
// clears the mark.
//
// The step reads and binds the successor's file through store/document_loading.h, and holds,
// follows or resolves a foreign version through store/conflict_hold.h.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/error.h"
#include "store/doc_state.h"
#include "store/material_datum_evidence.h"
#include "store/snapshot.h"

namespace scrivlane::store {

enum class TransitionStage : uint8_t { Validate = 0, PrepareOutgoing = 1, PrepareIncoming = 2, Commit = 3 };
// "validate", "prepare-outgoing", "prepare-incoming", "commit".
std::string_view transition_stage_name(TransitionStage stage);

// The action a committed transition carried out.
enum class TransitionAction : uint8_t {
  Open = 0,
  Create = 1,
  Reload = 2,
  Close = 3,
  ExitNormal = 4,
  RestartUpdate = 5
};

enum class DepartureKind : uint8_t { Close, Exit, Restart };

// What the recovery bundle writer needs from the request; passed through unchanged.
struct RecoveryContext {
  std::optional<std::string> rescue_folder;
  std::optional<std::string> payload_digest;
};

struct StoreTransitionRequest {
  struct Open {
    std::string path;
  };
  struct Create {
    std::string path;
    bool replace_current_path = false;
  };
  struct AutomaticReload {};
  // The user resolved a held conflict by taking the disk's version.
  struct TakeDisk {
    std::string conflict_id;
    std::string observed_hash;
  };
  struct Departure {
    DepartureKind kind = DepartureKind::Close;
  };

  std::variant<Open, Create, AutomaticReload, TakeDisk, Departure> kind;
  // The backend's copy of the outgoing record (Open), or Empty.
  DocumentSlot slot;
  // The session the client believes is open.
  std::optional<DocumentSession> expected_session;
  // Unsaved material edits the client holds for the outgoing document.
  std::vector<RescueEntry> held_materials;
  // The held materials as sealed evidence, sorted by (material id, field).
  std::vector<MaterialDatumEvidence> datum_evidence;
  RecoveryContext recovery;
};

// "sha256:" digest of the rendered model text, with the session and revision it describes.
struct TextReceipt {
  std::string digest;
  DocumentSession session = 0;
  uint64_t revision = 0;
  friend bool operator==(const TextReceipt&, const TextReceipt&) = default;
};

// Who authorised discarding the outgoing document's state.
enum class DiscardAuthority : uint8_t { ReplaceCurrentPath = 0, TakeDisk = 1 };

// The successor a discard replaced the outgoing document with, and the version of its file it was
// read or written as.
struct ReplacementEvidence {
  std::string canonical_path;
  TextReceipt receipt;
  // "sha256:" digest of the file's bytes as the store read or wrote them; none when unknown.
  std::optional<std::string> source_digest;
};

// What became of the outgoing document.
struct OutgoingEvidence {
  enum class Kind {
    NothingOpen,        // no document was open
    Preserved,          // saved, clean, or kept in a recovery bundle (receipt, checkpoint)
    FollowedDisk,       // an automatic reload followed the foreign version (receipt, observation)
    AuthorizedDiscard,  // create over the open path, or a take-disk reload (authority, receipt)
  };
  Kind kind = Kind::NothingOpen;
  // The outgoing document {session, revision, digest} as it departed.
  std::optional<TextReceipt> receipt;
  // A verified recovery bundle of the outgoing revision; for a take-disk discard, the bundle that
  // keeps the conflicted version.
  std::optional<RecoveryCheckpoint> checkpoint;
  std::optional<ExternalObservation> followed;
  // Preserved: the last disk check found this process's own version with the receipt's digest.
  bool source_witnessed = false;
  // Authorized discards.
  std::optional<DiscardAuthority> authority;
  std::optional<DocumentSession> discard_witness;  // the outgoing session
  std::optional<ReplacementEvidence> replacement;
};

struct DocumentIdentity {
  std::string canonical_path;
  std::string source_path;
  DocumentSession session = 0;
  friend bool operator==(const DocumentIdentity&, const DocumentIdentity&) = default;
};

// The outgoing record's material debt for settlement: the rescue materials its last recovery
// bundle holds, and the held materials the client still carries for it.
struct OutgoingMaterials {
  DocumentSession session = 0;
  std::vector<RescueEntry> recoverable;
  std::vector<RescueEntry> held;
  // The sealed evidence of the held fields: the debt settlement must account for.
  std::vector<MaterialDatumEvidence> debt;
};

// Collects the debt; does not change the record.
OutgoingMaterials collect_outgoing_materials(const OpenDocument& doc, const std::vector<RescueEntry>& held,
                                             const std::vector<MaterialDatumEvidence>& debt = {});

struct StoreTransitionResult {
  TransitionAction action = TransitionAction::Open;
  OutgoingEvidence evidence;
  std::optional<DocumentIdentity> outgoing_identity;
  std::optional<OutgoingMaterials> outgoing_materials;
  // The outgoing record as the step left it, for a later abort to put back.
  std::optional<OpenDocument> outgoing;
  DocumentSlot successor;
  std::optional<DocumentIdentity> successor_identity;
  std::optional<DocumentSnapshot> successor_snapshot;
  // Every durability warning of the step.
  std::vector<std::string> warnings;
  // "could not keep the conflicted version: {}" when a take-disk reload could not bundle the
  // version it left.
  std::optional<std::string> recovery_degradation;
};

struct StoreTransitionFailure {
  std::string text;
  TransitionStage stage = TransitionStage::Validate;
  // The outgoing record as the step left it (possibly saved or holding a new conflict).
  std::optional<OpenDocument> outgoing;
  std::vector<std::string> warnings;
};

// Runs the store step of one transition; see the header comment. Installs a durability-warning
// collector on the calling thread for its duration.
std::expected<StoreTransitionResult, StoreTransitionFailure> execute_store_transition(StoreTransitionRequest request);

// What a transition holds of the slot: the outgoing document's canonical path, session and model
// revision (none when nothing was open) and the lease number that marked the slot.
struct TransitionLease {
  std::optional<std::string> canonical_path;
  TransitionToken token = 0;
  std::optional<DocumentSession> session;
  std::optional<uint64_t> revision;
};

// The slot still is what the transition marked: marked with its lease number, holding the leased
// session (and path and revision, when given); or Empty when nothing was leased. Else
// "rv:stale-document".
base::Result<void> check_expected_session(const DocumentSlot& slot, const TransitionLease& expected);

// Puts the outgoing record back after an aborted transition (locks DocState; a poisoned lock is
// used regardless). Failures: "could not reconcile aborted outgoing preparation: {}",
// "aborted transition preparation crossed the model-replacement boundary"; on both, a slot still
// marked by this transition for the expected session is returned to Open.
base::Result<void> reconcile_aborted_preparation(DocState& state, const TransitionLease& expected,
                                                 std::optional<OpenDocument> outgoing);

// Reuses the record's checkpoint when its bundle still holds the current revision with these
// materials, else writes a new bundle. Answers a copy of the checkpoint.
base::Result<RecoveryCheckpoint> install_recovery_checkpoint(OpenDocument& doc,
                                                             const std::vector<RescueEntry>& materials,
                                                             const RecoveryContext& recovery);

TextReceipt document_text_digest(const OpenDocument& doc);

// The path a create writes: a file name without an extension gets ".md".
std::string create_target_path(std::string_view path);

}  // namespace scrivlane::store
