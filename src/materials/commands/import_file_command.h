// `v2_material_import_file`: a file from the user's disk, named by its path, copied into the
// open document's materials as a record of kind "file" anchored to a section, answered with the
// record's summary.
//
// An async command: the envelope is read on the async runtime (a refused envelope or payload is
// the shell's "invalid args" answer, before any guard), then the body `import_material_file` runs
// there in three stages, so that the open document is locked only around the copy, never during
// it:
//   1. under `DocState`, the document-session frame (mutation::run_session_command: the caller
//      guards, poison, an open session, a transition answered "rv:transition-in-progress", the
//      client again, the session), then the anchor ("the anchor node no longer exists"), and the
//      source examined following links ("cannot read {path}: {error}"; a folder: "a folder is not
//      a material — drop the files inside it"; anything else but a regular file: "cannot read
//      {path}: not a regular file"); the size, document path and session kept;
//   2. without any lock, the copy into "blobs" under its staging name, flushed (StagedBlob);
//   3. under `DocState` again: poison ("write-failed", "state lock poisoned"), the same document
//      in the same session ("stale-session"), no transition ("operation-capacity",
//      "rv:transition-in-progress"), the caller still current ("stale-client", asked under the
//      client registry's takeover lock), the anchor's title, then place_imported_file.
// Every failure after the copy began removes the copy. Texts reach the page through
// map_material_error. A body that throws is answered "internal-panic" with
// "v2_material_import_file: {text}" and the poison mark of `DocState` cleared.
//
// Lock order in stage 3: `DocState`, the client registry's locks, the record's folder writes, the
// journal's per-path lock.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json_reader.h"
#include "ipc/command_context.h"
#include "ipc/command_envelope.h"
#include "ipc/command_table.h"

namespace scrivlane::materials::commands {

inline constexpr std::string_view kImportFileCommand = "v2_material_import_file";

struct ImportFilePayload {
  uint64_t session = 0;
  std::string path;  // used as given
  std::string anchor;
  std::optional<std::string> note;
};

// An object ("session", "path", "anchor", optional "note"; unknown members refused) or an array
// in that order. "path" and "anchor" must not be empty ("value must not be empty"); a present
// "note" is a string (null refused).
base::Result<ImportFilePayload> read_import_file_payload(const base::Json& value);

// The body of the command (stages above); the summary's compact JSON text or the failure.
ipc::CommandAnswer<std::string> import_material_file(const ipc::CommandContext& context,
                                                     const ipc::V2CommandEnvelope<ImportFilePayload>& envelope);

// The handler the command table runs as an async task: the envelope, then the body.
ipc::CommandHandler import_file_command_task();

// The moments a test may act at: after stage 1 (the lock released, the source not yet opened) and
// between the copy and stage 3.
enum class ImportStage { Checked, Copied };

// Runs `hook` (empty: nothing) at each of those moments of every import.
void set_import_stage_hook_for_testing(std::function<void(ImportStage)> hook);

}  // namespace scrivlane::materials::commands
