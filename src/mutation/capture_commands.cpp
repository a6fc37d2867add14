/*
 * Serves the commands by which the editor hands over a section's title, a section's body or a
 * loose text for the inbox. The handlers fetch their shared state from the command context and
 * return early when one is missing. Title and text then run inside run_session_command, which
 * gives them the document slot, while the body handler enters the guarded call itself and passes
 * on to apply_body_capture. Title and body captures go through the ledgers of
 * CaptureRevisionState, so a repeated one is answered without being applied again.
 */
#include "mutation/capture_commands.h"

#include "client/guarded_call.h"
#include "ipc/command_wrapper.h"
#include "mutation/body_capture.h"
#include "mutation/capture_revision_state.h"
#include "mutation/document_error_code.h"
#include "mutation/focus_reply.h"
#include "mutation/session_command.h"
#include "mutation/verb_transaction.h"
#include "store/doc_state.h"
#include "store/inbox_capture.h"
#include "store/snapshot.h"

namespace scrivlane::mutation {

namespace {

using Answer = ipc::CommandAnswer<std::string>;

// The empty fallback is static because a reference is returned; a temporary would be gone by the
// time the caller reads it.
const std::string& caller_client_run(const ipc::CallerScope& caller) {
  static const std::string kNone;
  const auto* ui = std::get_if<ipc::CallerScope::Ui>(&caller.value);
  return ui == nullptr ? kNone : ui->client_run;
}

}  // namespace

// Claims the revision in the title ledger, renames the section if the claim is fresh, and records
// the outcome for later repeats. The slot must hold an open document, since the replay branch
// dereferences it. An error is returned only for a refused claim; a rename that fails is a reply
// with status "failed".
std::expected<CaptureReply, ipc::V2CommandError> capture_title_body(store::DocumentSlot& slot,
                                                                    engines::DiscussState& discussions,
                                                                    CaptureRevisionState& revisions,
                                                                    const std::string& client_run,
                                                                    const CaptureTitlePayload& payload) {
  // The digest goes into both the claim and the record, which lets the ledger compare a repeated
  // revision with the title it was first sent with.
  const base::Sha256Bytes digest = base::sha256(payload.title);
  const CaptureKey key{client_run, payload.session};
  auto claim = claim_capture_revision(revisions, key, CaptureLedgerKind::Title, payload.node, digest, payload.revision);
  if (!claim) return std::unexpected(std::move(claim.error()));
  // Starts out as modeled without a result; the branches below either fill in the result or
  // replace the whole reply by a failed one.
  CaptureReply reply{payload.session, payload.node, payload.revision, CaptureStatus::Modeled, std::nullopt, {}};
  switch (claim->kind) {
    case ClaimOutcome::Kind::Fresh: {
      auto renamed = apply_verb_transaction(slot, discussions,
                                            document::Verb{document::Verb::Rename{payload.node, payload.title}});
      if (renamed) {
        reply.result = std::move(*renamed);
        // The record keeps no snapshot: a replay builds its own from the document as it is then.
        record_capture_revision(revisions, key, CaptureLedgerKind::Title, payload.node, digest, payload.revision,
                                ModeledTitle{});
      } else {
        // A failure is recorded as well, so that the same capture sent again gets the same error
        // without a second attempt to rename. The record copies the error first, and the reply may
        // then move it away.
        ipc::V2CommandError error = document_error_code(renamed.error());
        record_capture_revision(revisions, key, CaptureLedgerKind::Title, payload.node, digest, payload.revision,
                                CaptureFailed{error});
        reply = failed_capture(payload.session, payload.node, payload.revision, std::move(error));
      }
      break;
    }
    // Nothing is applied here. A superseded title counts as modeled because a newer one has
    // already been taken.
    case ClaimOutcome::Kind::Superseded:
    case ClaimOutcome::Kind::ReplayTitle:
    case ClaimOutcome::Kind::ReplayBody: {  // never out of the title ledger
      const store::OpenDocument& doc = *slot.open();
      // The section may have been removed since its title was recorded, so the model is asked
      // again.
      if (store::find_node(doc.model, payload.node) == nullptr) {
        reply = failed_capture(payload.session, payload.node, payload.revision,
                               document_error_code(base::Error::rv("unknown-node", payload.node)));
      } else {
        // Shows the document as it is now, so the title in it can be newer than the one in the
        // payload.
        reply.result = FocusReply{payload.node,
                                  std::make_shared<const store::DocumentSnapshot>(store::build_document_snapshot(doc))};
      }
      break;
    }
    // Repeats the recorded error as it stands, without looking at the model.
    case ClaimOutcome::Kind::ReplayFailure:
      reply = failed_capture(payload.session, payload.node, payload.revision, std::move(*claim->error));
      break;
  }
  return reply;
}

ipc::CommandAnswer<std::string> v2_document_mutation_capture_title(
    const ipc::CommandContext& context, const ipc::V2CommandEnvelope<CaptureTitlePayload>& envelope) {
  auto doc_state = context.state<store::DocState>("state");
  if (!doc_state) return std::unexpected(std::move(doc_state.error()));
  auto discussions = context.state<engines::DiscussState>("discussions");
  if (!discussions) return std::unexpected(std::move(discussions.error()));
  auto revisions = context.state<CaptureRevisionState>("revisions");
  if (!revisions) return std::unexpected(std::move(revisions.error()));
  SessionCommand command;
  // The lambda borrows the locals and the envelope by reference, so it must run before this
  // function returns.
  command.body = [&](store::DocumentSlot& slot) {
    auto reply =
        capture_title_body(slot, **discussions, **revisions, caller_client_run(envelope.caller), envelope.payload);
    // A refusal becomes the command's error, while a failed capture is serialized like a modeled
    // one and the editor reads its status.
    if (!reply) return BodyReply(std::unexpected(std::move(reply.error())));
    return BodyReply(reply->to_json());
  };
  return run_session_command(context, **doc_state, envelope.caller, envelope.payload.session, command);
}

// Works without a revision ledger, as the payload's text belongs to no section yet. The answer is
// a focus reply with the captured entry's id and the snapshot that came with it.
ipc::CommandAnswer<std::string> v2_document_mutation_capture_text(
    const ipc::CommandContext& context, const ipc::V2CommandEnvelope<CaptureTextPayload>& envelope) {
  auto doc_state = context.state<store::DocState>("state");
  if (!doc_state) return std::unexpected(std::move(doc_state.error()));
  SessionCommand command;
  command.body = [&envelope](store::DocumentSlot& slot) -> BodyReply {
    auto captured = store::capture_to_inbox(slot, envelope.payload.text, envelope.payload.kind, kTypedSelfSource);
    if (!captured) return std::unexpected(document_error_code(captured.error()));
    return FocusReply{std::move(captured->id),
                      std::make_shared<const store::DocumentSnapshot>(std::move(captured->snapshot))}
        .serialize();
  };
  return run_session_command(context, **doc_state, envelope.caller, envelope.payload.session, command);
}

ipc::CommandAnswer<std::string> v2_document_mutation_capture_body(
    const ipc::CommandContext& context, const ipc::V2CommandEnvelope<CaptureBodyPayload>& envelope) {
  auto doc_state = context.state<store::DocState>("state");
  if (!doc_state) return std::unexpected(std::move(doc_state.error()));
  auto revisions = context.state<CaptureRevisionState>("revisions");
  if (!revisions) return std::unexpected(std::move(revisions.error()));
  // Must come before the capture: it yields the verified caller and the registry that
  // apply_body_capture takes. The DocState lock is not taken here, because apply_body_capture
  // takes it itself and would otherwise wait on its own caller.
  auto call = client::GuardedCall::enter(
      context, envelope.caller, ipc::RequiredResource{ipc::RequiredResource::Session{envelope.payload.session}});
  if (!call) return std::unexpected(std::move(call.error()));
  auto reply = apply_body_capture(call->caller(), envelope.payload, call->registry(), **doc_state, **revisions);
  if (!reply) return std::unexpected(std::move(reply.error()));
  return reply->to_json();
}

// Pairs each command name with the reader of its payload and its handler. The first name the table
// refuses ends the loop with that error, and the names added before it stay in the table.
base::Result<void> register_capture_commands(ipc::CommandTable& table) {
  using ipc::serve_command;
  const std::pair<std::string_view, ipc::CommandHandler> commands[] = {
      {kCaptureBodyCommand, serve_command(read_capture_body_payload, v2_document_mutation_capture_body)},
      {kCaptureTitleCommand, serve_command(read_capture_title_payload, v2_document_mutation_capture_title)},
      {kCaptureTextCommand, serve_command(read_capture_text_payload, v2_document_mutation_capture_text)},
  };
  for (const auto& [name, handler] : commands) {
    if (auto ok = table.add(name, ipc::CommandRuns::Sync, handler); !ok) return ok;
  }
  return {};
}

}  // namespace scrivlane::mutation
