// `v2_document_mutation_read_provenance`: the provenance report of the open document, replayed
// from its journal through the process's provenance cache.
//
// An async command: the envelope is read on the async runtime and the rest runs as one blocking
// task (`read_provenance_blocking`): the issued-document guards (client/issued_document_guard.h,
// the payload's document as the required resource; the entry's lock held to the end), then
// `read_provenance`:
//   1. `DocState` locked: a poisoned lock is {"read-failed", "state lock poisoned"}; no document
//      present (a document in a transition still counts) is "stale-document"; another document
//      is {"stale-document", "provenance is reported against the open document"}. The model is
//      copied (it shares its nodes) and `DocState` released at once: the bodies are measured,
//      and the journal read and replayed, without it;
//   2. the journal in the entry's sidecar folder read through the provenance cache
//      (journal/ledger_cache.h) and replayed (a line that is not UTF-8 counts as a bad line);
//      no sidecar folder is {"read-failed", "document has no parent directory"}; an input/output
//      failure (also a link or anything but a regular file at the journal's path) is
//      {"read-failed", "cannot read journal: {text}"}, the cache left empty; a missing journal
//      is an empty one;
//   3. the report against the current body lengths (journal/provenance_report.h).
// A body that throws is answered "internal-panic" by the async wrapper, which first clears the
// poison mark of `DocState`; the provenance cache is then poisoned and the next read starts over.
//
// Lock order: the issued-document registry (lookup only), the entry's lock, the client registry
// (briefly), `DocState` (the copy only), the provenance cache, the journal's per-path lock.
#pragma once

#include <string>

#include "base/error.h"
#include "base/json_reader.h"
#include "document/model.h"
#include "ipc/caller_scope.h"
#include "ipc/command_context.h"
#include "ipc/command_envelope.h"
#include "ipc/command_table.h"
#include "journal/ledger_cache.h"
#include "journal/provenance_replay.h"
#include "journal/provenance_report.h"
#include "store/doc_state.h"
#include "store/issued_document_registry.h"

namespace scrivlane::journal::commands {

inline constexpr std::string_view kReadProvenanceCommand = "v2_document_mutation_read_provenance";

struct ReadProvenancePayload {
  std::string document;  // a document reference (ipc::read_document_ref)
  friend bool operator==(const ReadProvenancePayload&, const ReadProvenancePayload&) = default;
};

// {document} or [document] ("struct ReadProvenancePayload").
base::Result<ReadProvenancePayload> read_read_provenance_payload(const base::Json& value);

// The UTF-16 length of the body of every node reachable from "root" ("root" itself, the inbox
// and the graveyard with their sections included), by id.
CurrentBodyLengths current_body_lengths(const document::Document& model);

// The provenance cache of the process.
LedgerCache<ReplayState>& provenance_ledger_cache();

// Steps 1 to 3 above for the issued document `entry`, whose lock the caller holds.
std::expected<ProvenanceReport, ipc::V2CommandError> read_provenance(const store::IssuedDocument& entry,
                                                                     store::DocState& state);

// The blocking task: the states "registry" and "state", the guards, read_provenance, the reply's
// JSON text.
ipc::CommandAnswer<std::string> read_provenance_blocking(const ipc::CommandContext& context,
                                                         const ipc::CallerScope& caller,
                                                         const ReadProvenancePayload& payload);

// The async handler of the command.
ipc::CommandHandler read_provenance_handler();

}  // namespace scrivlane::journal::commands
