// The document mutation commands the page edits the open document with:
//
//   v2_document_mutation_apply_verb         a structural verb (not a rename); FocusReply
//   v2_document_mutation_move_to_graveyard  a section under the graveyard; FocusReply
//   v2_document_mutation_undo               one step back; the bare snapshot
//   v2_document_mutation_redo               one step forward; the bare snapshot
//   v2_document_mutation_save_source        the model written to its file; null
//   v2_document_mutation_ack_snapshot       a snapshot the page has taken in; null
//   v2_document_mutation_save_asset         a pasted image stored beside the document; async
//                                           (save_asset_command.h)
//
// Each runs on the thread that delivers it: the envelope, the states "state" (then "discussions"
// for the verb, undo and redo; "documentState" and "delivery" for the acknowledgement), then the
// document-session frame (session_command.h: the "registry" state, the caller guards and the
// checks under `DocState`; the acknowledgement is answered during a transition), then its body
// with the lock held. A body's failure is answered through document_error_code.
#pragma once

#include <string>

#include "base/error.h"
#include "ipc/command_context.h"
#include "ipc/command_envelope.h"
#include "ipc/command_table.h"
#include "mutation/graveyard.h"
#include "mutation/history.h"
#include "mutation/save_source_command.h"
#include "mutation/verb_transaction.h"

namespace scrivlane::mutation {

ipc::CommandAnswer<std::string> v2_document_mutation_apply_verb(
    const ipc::CommandContext& context, const ipc::V2CommandEnvelope<ApplyVerbPayload>& envelope);
ipc::CommandAnswer<std::string> v2_document_mutation_move_to_graveyard(
    const ipc::CommandContext& context, const ipc::V2CommandEnvelope<MoveToGraveyardPayload>& envelope);
ipc::CommandAnswer<std::string> v2_document_mutation_undo(const ipc::CommandContext& context,
                                                          const ipc::V2CommandEnvelope<HistoryPayload>& envelope);
ipc::CommandAnswer<std::string> v2_document_mutation_redo(const ipc::CommandContext& context,
                                                          const ipc::V2CommandEnvelope<HistoryPayload>& envelope);
ipc::CommandAnswer<std::string> v2_document_mutation_save_source(
    const ipc::CommandContext& context, const ipc::V2CommandEnvelope<SaveSourcePayload>& envelope);
ipc::CommandAnswer<std::string> v2_document_mutation_ack_snapshot(
    const ipc::CommandContext& context, const ipc::V2CommandEnvelope<AcknowledgeSnapshotPayload>& envelope);

// Adds the six commands (sync) and the asset save (async) through the one wrapper. Fails when a name is in the table
// already.
base::Result<void> register_mutation_commands(ipc::CommandTable& table);

}  // namespace scrivlane::mutation
