// Saving the open document to its Markdown file, keeping the writer's version over a held foreign
// one, and acknowledging a snapshot the page has taken in.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/error.h"
#include "base/json_reader.h"
#include "store/doc_state.h"
#include "store/snapshot_delivery.h"

namespace scrivlane::mutation {

// The writer's decision about a held foreign version, as the page received the conflict.
struct ConflictResolutionPayload {
  uint64_t session = 0;
  std::string conflict;       // the held observation's id
  std::string decision;       // only "keep" is a decision
  std::string observed_hash;  // "observedHash": the held observation's hash
};

struct SaveSourcePayload {
  uint64_t session = 0;
  bool force = false;
  std::optional<ConflictResolutionPayload> conflict_resolution;  // "conflictResolution"
};

struct AcknowledgeSnapshotPayload {
  uint64_t session = 0;   // the snapshot's epoch
  uint64_t revision = 0;  // the snapshot's rev
};

// {session, force, conflictResolution} or [session, force(, conflictResolution)] ("struct
// SaveSourcePayload with 3 elements"); conflictResolution missing or null is none, otherwise
// {session, conflict, decision, observedHash} or an array of exactly 4 ("struct
// ConflictResolutionPayload with 4 elements").
base::Result<SaveSourcePayload> read_save_source_payload(const base::Json& value);

// {session, revision} or [session, revision] ("struct AcknowledgeSnapshotPayload with 2
// elements"); revision 1..2^53-1 ("revision must be a positive safe integer" for 0 or above; a
// negative, fractional or other value the u64 reader's message).
base::Result<AcknowledgeSnapshotPayload> read_acknowledge_snapshot_payload(const base::Json& value);

inline constexpr std::string_view kKeepEvidenceRequired =
    "save-source force requires exact current-session keep conflict evidence";

// The save of `doc` (the caller holds `DocState` and checked that `session` is the open one):
// - no resolution: force is kKeepEvidenceRequired; a held conflict "rv:conflict-held"; a dirty or
//   needs-save document is saved with the check-first witness; a clean one writes nothing;
// - a resolution is accepted only with force, its session equal to `session`, the decision
//   exactly "keep", a conflict and an observedHash that are not empty (else
//   kKeepEvidenceRequired); then store::resolve_external_change decides: its error, or a save
//   that expects the kept hash on disk, or, when the disk shows this process's version again, a
//   save checked at the rename only. A forced keep writes whether or not the model is dirty.
// The save's own failures ("rv:write-failed ...", "rv:external-change ...") pass through.
base::Result<void> save_source_body(store::OpenDocument& doc, uint64_t session, const SaveSourcePayload& payload);

// Releases the pending snapshot of `delivery` when (session, revision) is at or after its
// (epoch, rev); otherwise nothing changes. The caller holds `DocState` (taken before the delivery
// lock).
void acknowledge_snapshot_body(store::DocumentSnapshotDeliveryState& delivery,
                               const AcknowledgeSnapshotPayload& payload);

}  // namespace scrivlane::mutation
