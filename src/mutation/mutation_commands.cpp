/*
 * Turns document mutation requests into SessionCommand objects and hands them to
 * run_session_command together with the caller and the session number from the payload. A handler
 * looks up the states it needs first and returns a failed lookup at once, so no session work
 * starts without them. The command's body then calls the function that does the edit, and small
 * helpers turn its result into reply text or an error code. The registration function ties command
 * names to a payload reader and a handler.
 */
#include "mutation/mutation_commands.h"

#include <utility>

#include "ipc/command_wrapper.h"
#include "mutation/document_error_code.h"
#include "mutation/focus_reply.h"
#include "mutation/graveyard.h"
#include "mutation/history.h"
#include "mutation/save_asset_command.h"
#include "mutation/save_source_command.h"
#include "mutation/session_command.h"
#include "mutation/verb_transaction.h"

namespace scrivlane::mutation {

using Answer = ipc::CommandAnswer<std::string>;

namespace {

// The error is mapped first because a failed outcome holds no reply to serialize.
BodyReply focus_body(base::Result<FocusReply> outcome) {
  if (!outcome) return std::unexpected(document_error_code(outcome.error()));
  return outcome->serialize();
}

BodyReply snapshot_body(base::Result<store::DocumentSnapshot> outcome) {
  if (!outcome) return std::unexpected(document_error_code(outcome.error()));
  return outcome->to_json();
}

// Success carries no value here, so the reply is the JSON literal null as text; an empty string
// would not parse as JSON.
BodyReply null_body(base::Result<void> outcome) {
  if (!outcome) return std::unexpected(document_error_code(outcome.error()));
  return std::string("null");
}

// Undo and redo: one step of the open document's history, answered with the new snapshot.
Answer history_command(const ipc::CommandContext& context, const ipc::V2CommandEnvelope<HistoryPayload>& envelope,
                       base::Result<store::DocumentSnapshot> (*step)(store::OpenDocument&, engines::DiscussState&)) {
  // The lookup order decides the answer when both states are absent: the error for "state" comes
  // back and "discussions" is not asked for.
  auto doc_state = context.state<store::DocState>("state");
  if (!doc_state) return std::unexpected(std::move(doc_state.error()));
  auto discussions = context.state<engines::DiscussState>("discussions");
  if (!discussions) return std::unexpected(std::move(discussions.error()));
  SessionCommand command;
  // `step` is undo_step or redo_step, the one thing in which the two commands differ. slot.open()
  // is dereferenced without a check, so the body relies on the session frame to run it only while
  // a document is open.
  command.body = [step, state = *discussions](store::DocumentSlot& slot) {
    return snapshot_body(step(*slot.open(), *state));
  };
  return run_session_command(context, **doc_state, envelope.caller, envelope.payload.session, command);
}

}  // namespace

Answer v2_document_mutation_apply_verb(const ipc::CommandContext& context,
                                       const ipc::V2CommandEnvelope<ApplyVerbPayload>& envelope) {
  auto doc_state = context.state<store::DocState>("state");
  if (!doc_state) return std::unexpected(std::move(doc_state.error()));
  auto discussions = context.state<engines::DiscussState>("discussions");
  if (!discussions) return std::unexpected(std::move(discussions.error()));
  // Both lambdas below hold this reference into the envelope, so the command must not be kept
  // after the handler returns.
  const document::Verb& verb = envelope.payload.verb;
  SessionCommand command;
  // Returning nullopt lets the verb through: a move_up passes, while a rename is answered with
  // "invalid-target" and the detail text.
  command.refusal = [&verb]() -> std::optional<ipc::V2CommandError> {
    if (!std::holds_alternative<document::Verb::Rename>(verb.value)) return std::nullopt;
    return ipc::V2CommandError::with_detail("invalid-target", "rename must use the capture-title endpoint");
  };
  // Passes the slot itself to the transaction, where the undo, graveyard and save bodies pass only
  // the open document.
  command.body = [&verb, state = *discussions](store::DocumentSlot& slot) {
    return focus_body(apply_verb_transaction(slot, *state, verb));
  };
  return run_session_command(context, **doc_state, envelope.caller, envelope.payload.session, command);
}

Answer v2_document_mutation_move_to_graveyard(const ipc::CommandContext& context,
                                              const ipc::V2CommandEnvelope<MoveToGraveyardPayload>& envelope) {
  auto doc_state = context.state<store::DocState>("state");
  if (!doc_state) return std::unexpected(std::move(doc_state.error()));
  // No discussion state is looked up, since the move takes only the open document and a node id; a
  // missing one cannot fail this command.
  SessionCommand command;
  command.body = [&envelope](store::DocumentSlot& slot) {
    return focus_body(move_to_graveyard(*slot.open(), envelope.payload.node));
  };
  return run_session_command(context, **doc_state, envelope.caller, envelope.payload.session, command);
}

Answer v2_document_mutation_undo(const ipc::CommandContext& context,
                                 const ipc::V2CommandEnvelope<HistoryPayload>& envelope) {
  return history_command(context, envelope, undo_step);
}

Answer v2_document_mutation_redo(const ipc::CommandContext& context,
                                 const ipc::V2CommandEnvelope<HistoryPayload>& envelope) {
  return history_command(context, envelope, redo_step);
}

Answer v2_document_mutation_save_source(const ipc::CommandContext& context,
                                        const ipc::V2CommandEnvelope<SaveSourcePayload>& envelope) {
  auto doc_state = context.state<store::DocState>("state");
  if (!doc_state) return std::unexpected(std::move(doc_state.error()));
  SessionCommand command;
  // The session number goes in beside the payload, because a conflict resolution inside the
  // payload carries a session number of its own.
  command.body = [&envelope](store::DocumentSlot& slot) {
    return null_body(save_source_body(*slot.open(), envelope.payload.session, envelope.payload));
  };
  return run_session_command(context, **doc_state, envelope.caller, envelope.payload.session, command);
}

Answer v2_document_mutation_ack_snapshot(const ipc::CommandContext& context,
                                         const ipc::V2CommandEnvelope<AcknowledgeSnapshotPayload>& envelope) {
  // The same DocState type is requested as "documentState" here and as "state" in the other
  // handlers, so keep the strings apart if these lookups are ever shared.
  auto doc_state = context.state<store::DocState>("documentState");
  if (!doc_state) return std::unexpected(std::move(doc_state.error()));
  auto delivery = context.state<store::DocumentSnapshotDeliveryState>("delivery");
  if (!delivery) return std::unexpected(std::move(delivery.error()));
  SessionCommand command;
  command.transition = TransitionCheck::Allow;
  // The slot stays unused because an acknowledgement touches the delivery state and not the
  // document. The body has no error branch and answers "null" once the call returns.
  command.body = [&envelope, delivery = *delivery](store::DocumentSlot&) -> BodyReply {
    acknowledge_snapshot_body(*delivery, envelope.payload);
    return std::string("null");
  };
  return run_session_command(context, **doc_state, envelope.caller, envelope.payload.session, command);
}

base::Result<void> register_mutation_commands(ipc::CommandTable& table) {
  using ipc::CommandRuns;
  using ipc::serve_command;
  // The reader in each pair must produce the payload type its handler's envelope takes; undo and
  // redo share one reader because both take a HistoryPayload.
  const std::pair<std::string_view, ipc::CommandHandler> commands[] = {
      {"v2_document_mutation_apply_verb", serve_command(read_apply_verb_payload, v2_document_mutation_apply_verb)},
      {"v2_document_mutation_move_to_graveyard",
       serve_command(MoveToGraveyardPayload::deserialize, v2_document_mutation_move_to_graveyard)},
      {"v2_document_mutation_undo", serve_command(read_history_payload, v2_document_mutation_undo)},
      {"v2_document_mutation_redo", serve_command(read_history_payload, v2_document_mutation_redo)},
      {"v2_document_mutation_save_source", serve_command(read_save_source_payload, v2_document_mutation_save_source)},
      {"v2_document_mutation_ack_snapshot",
       serve_command(read_acknowledge_snapshot_payload, v2_document_mutation_ack_snapshot)},
  };
  // Stops at the first refused name and removes nothing added before it. If the undo name were
  // taken, the verb and graveyard commands would stay in the table, while redo and those after it,
  // the asset save included, would not be added.
  for (const auto& [name, handler] : commands) {
    if (auto ok = table.add(name, CommandRuns::Sync, handler); !ok) return ok;
  }
  // Kept out of the array because the loop registers its entries as Sync, and this one has to be
  // Async.
  return table.add(kSaveAssetCommand, CommandRuns::Async, save_asset_handler());
}

}  // namespace scrivlane::mutation
