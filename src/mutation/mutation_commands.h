// The document mutation commands the page edits the open document with:
//
//   v2_document_mutation_apply_verb         a structural verb (not a rename); FocusReply
//   v2_document_mutation_move_to_graveyard  a section under the graveyard; FocusReply
//   v2_document_mutation_undo               one step back; the bare snapshot
//   v2_document_mutation_redo               one step forward; the bare snapshot
//   v2_document_mutation_save_source        the model written to its file; null
//   v2_document_mutation_ack_snapshot       a snapshot the page has taken in; null
//
// Each runs on the thread that delivers it: the states "registry" and "state" (then "discussions"
// for the verb, undo and redo; "documentState" and "delivery" for the acknowledgement), the envelope, the caller guards
// and the checks under `DocState` (session_command.h; the acknowledgement is answered during a transition), then its
// body with the lock held. A body's failure text is answered through document_error_code.
#pragma once

#include "base/error.h"
#include "ipc/command_table.h"

namespace scrivlane::mutation {

// Adds the six commands (sync) through the one wrapper. Fails when a name is in the table
// already.
base::Result<void> register_mutation_commands(ipc::CommandTable& table);

}  // namespace scrivlane::mutation
