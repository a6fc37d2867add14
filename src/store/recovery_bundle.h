// Recovery bundles: a copy of the rendered document and a file with the unsaved edits of its
// materials, kept when the document cannot (or must not) be saved in place.
//
// A bundle is two files with one base name in one folder: "{base}.md" (the document rendered as
// a save renders it) and "{base}.materials.json" ({"sourcePath", "materials": [{"id", "fields":
// {"note", "title", "cite"}}]}, two-space pretty JSON without a final line break). The base name
// is "{name}-{path digest}-{ULID}": the root title cut to 48 bytes of whole characters
// ("document" when empty), the first 8 bytes of SHA-256 of the source path as 16 hex digits, and
// a fresh ULID, so the newest bundle of a document has the greatest name.
//
// Bundles go to the folder "discarded" in the document's sidecar folder, or when that fails to the
// rescue folder. The sidecar folder and "discarded" come with the document (perhaps from an
// archive): a symbolic link at either's own path is refused, never followed, and the bundle's
// files are reached through the folder as opened, so nothing is written where a link points.
// Bundles hold the whole text: their files are created 0600, and the folders
// "discarded" and the rescue folder itself 0700 (parents as usual). The materials file is
// committed before the document file, so a bundle whose ".md" exists always has its materials.
// A bundle is never changed or deleted; identical content reuses the newest bundle.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/id_source.h"
#include "store/doc_state.h"

namespace scrivlane::store {

inline constexpr std::string_view kDiscardedFolderName = "discarded";
inline constexpr std::string_view kRescueFolderName = "rescued";

// The materials file's text for `source_path` and `materials` (in list order).
std::string serialize_recovery_materials(std::string_view source_path, const std::vector<RescueEntry>& materials);

// "{name}-{path digest}-" for the document (root title and source path).
std::string recovery_bundle_prefix(const OpenDocument& doc);

// The materials path of a bundle's document path ("x.md" -> "x.materials.json").
std::string recovery_materials_path(std::string_view document_path);

// Writes (or reuses) a bundle of `doc` with `materials`; answers the bundle's document path.
// Failures of one folder fall back to the next; with every folder failed, the first failure's
// text. "document has no recovery directory" when there is no candidate folder.
base::Result<std::string> write_recovery_bundle(const OpenDocument& doc, const std::vector<RescueEntry>& materials,
                                                const std::optional<std::string>& rescue_folder);

// write_recovery_bundle, then both files read back: clears dirty and records the checkpoint
// (paths, materials, payload digest, the digests read back, the current revision). Failures:
// the writer's text, "cannot verify recovery document {}: {}", "cannot verify recovery details
// {}: {}" (the record unchanged).
base::Result<std::string> rescue_open_document(OpenDocument& doc, const std::vector<RescueEntry>& materials,
                                               const std::optional<std::string>& rescue_folder,
                                               const std::optional<std::string>& payload_digest);

// True when `checkpoint` still describes an intact bundle of `revision` (and of `payload_digest`
// when one is given): both files readable with the recorded digests.
bool disk_matches_revision(uint64_t revision, const RecoveryCheckpoint& checkpoint,
                           const std::optional<std::string>& payload_digest);

std::vector<RescueEntry> clone_rescue_materials(const std::vector<RescueEntry>& materials);

// A copy sorted by id, then the remaining fields (stable).
std::vector<RescueEntry> sorted_rescue_materials(const std::vector<RescueEntry>& materials);

// The rescue folder: the application folder's "rescued"; none, without a word, when the
// application folder cannot be resolved.
std::optional<std::string> resolve_rescue_dir_quiet();

// Tests only: the ULIDs of new bundle names come from `ids` (new ULIDs again when empty). The
// source is process-wide and used under a lock of its own; a test that sets it restores it.
void set_recovery_bundle_ids_for_testing(base::IdSource ids);

}  // namespace scrivlane::store
