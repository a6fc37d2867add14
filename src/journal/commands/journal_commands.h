// The journal commands of the page:
//
//   v2_document_mutation_append_journal    a batch of the page's events, appended once (sync)
//   v2_document_mutation_read_provenance   the provenance report of the open document (async)
//   v2_document_mutation_read_diary        the writing diary of a document (async)
//
// Each names its document by an explicit document reference and passes the issued-document
// guards (client/issued_document_guard.h); see append_journal.h, read_provenance.h and
// read_diary.h.
#pragma once

#include "base/error.h"
#include "ipc/command_table.h"

namespace scrivlane::journal::commands {

// Adds the three commands. Fails when a name is in the table already.
base::Result<void> register_journal_commands(ipc::CommandTable& table);

}  // namespace scrivlane::journal::commands
