/*
 * Reads the payloads of the save-source and snapshot-acknowledge commands and carries out their
 * bodies. The readers check shape and range alone; whether evidence fits the open session is
 * decided later, in save_source_body. That function picks one of three save witnesses, which set
 * how store::save_source guards against a foreign file, and hands the store's errors back
 * unchanged.
 */
#include "mutation/save_source_command.h"

#include <utility>

#include "base/safe_counter.h"
#include "ipc/session_field.h"
#include "store/conflict_hold.h"
#include "store/source_save.h"

namespace scrivlane::mutation {

namespace {

base::Result<std::optional<ConflictResolutionPayload>> read_conflict_resolution(const base::Json& value) {
  static const auto record = base::JsonRecord<ConflictResolutionPayload>::structure(
      "ConflictResolutionPayload",
      {base::json_member("session", &ConflictResolutionPayload::session, ipc::read_session_field),
       base::json_member("conflict", &ConflictResolutionPayload::conflict, base::read_json_string),
       base::json_member("decision", &ConflictResolutionPayload::decision, base::read_json_string),
       base::json_member("observedHash", &ConflictResolutionPayload::observed_hash, base::read_json_string)});
  // An explicit null is settled before the record reader sees it, and Defaulted presence on the
  // member covers a missing key.
  if (value.is_null()) return std::nullopt;
  auto read = record.read(value);
  if (!read) return std::unexpected(std::move(read.error()));
  return std::optional<ConflictResolutionPayload>(std::move(*read));
}

base::Result<uint64_t> read_snapshot_revision(const base::Json& value) {
  auto read = base::read_json_u64(value);
  if (!read) return read;
  // Above 2^53-1 a JavaScript number no longer tells neighbours apart: 2^53+1 would become 2^53
  // and could acknowledge the wrong revision.
  if (*read == 0 || *read > base::kMaxSafeInteger) return base::fail("revision must be a positive safe integer");
  return read;
}

bool is_keep_evidence(const ConflictResolutionPayload& resolution, uint64_t session) {
  return resolution.session == session && resolution.decision == "keep" && !resolution.conflict.empty() &&
         !resolution.observed_hash.empty();
}

}  // namespace

base::Result<SaveSourcePayload> read_save_source_payload(const base::Json& value) {
  static const auto record = base::JsonRecord<SaveSourcePayload>::structure(
      "SaveSourcePayload", {base::json_member("session", &SaveSourcePayload::session, ipc::read_session_field),
                            base::json_member("force", &SaveSourcePayload::force, base::read_json_bool),
                            base::json_member("conflictResolution", &SaveSourcePayload::conflict_resolution,
                                              read_conflict_resolution, base::JsonPresence::Defaulted)});
  return record.read(value);
}

base::Result<AcknowledgeSnapshotPayload> read_acknowledge_snapshot_payload(const base::Json& value) {
  static const auto record = base::JsonRecord<AcknowledgeSnapshotPayload>::structure(
      "AcknowledgeSnapshotPayload",
      {base::json_member("session", &AcknowledgeSnapshotPayload::session, ipc::read_session_field),
       base::json_member("revision", &AcknowledgeSnapshotPayload::revision, read_snapshot_revision)});
  return record.read(value);
}

base::Result<void> save_source_body(store::OpenDocument& doc, uint64_t session, const SaveSourcePayload& payload) {
  if (!payload.conflict_resolution) {
    // Tested ahead of the hold, so a bare force during a conflict is told about the missing
    // evidence and not conflict-held.
    if (payload.force) return base::fail(std::string(kKeepEvidenceRequired));
    if (doc.conflict_held) return base::fail_rv("conflict-held");
    // Comes after the hold check, so even a clean document with a held conflict is refused rather
    // than answered as saved.
    if (!doc.dirty && !doc.needs_save) return {};
    return store::save_source(doc, store::SaveWitness::CheckFirst());
  }
  const ConflictResolutionPayload& resolution = *payload.conflict_resolution;
  // Bad evidence must stop here, before the store resolves anything, so that the hold survives a
  // refused request.
  if (!payload.force || !is_keep_evidence(resolution, session)) return base::fail(std::string(kKeepEvidenceRequired));
  auto resolved = store::resolve_external_change(doc, resolution.conflict, resolution.observed_hash);
  if (!resolved) return std::unexpected(std::move(resolved.error()));
  // With this process's own text back on disk, the observed hash no longer describes the file, and
  // expecting it would fail the save.
  if (resolved->disk_is_own) return store::save_source(doc, store::SaveWitness::AtRename());
  return store::save_source(doc, store::SaveWitness::Expect(resolution.observed_hash));
}

void acknowledge_snapshot_body(store::DocumentSnapshotDeliveryState& delivery,
                               const AcknowledgeSnapshotPayload& payload) {
  // The session is compared as the epoch, which outranks the revision: acknowledging (8, 1)
  // releases a pending (7, 1000).
  store::clear_acknowledged_snapshot(delivery, payload.session, payload.revision);
}

}  // namespace scrivlane::mutation
