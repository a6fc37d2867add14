// The capture commands of the document mutation family:
//   v2_document_mutation_capture_body   the whole body of a section (states: registry, state,
//                                       revisions); a CaptureReply whose result is the body reply
//   v2_document_mutation_capture_title  a section's title (states: registry, state, discussions,
//                                       revisions); a CaptureReply whose result is a FocusReply
//   v2_document_mutation_capture_text   free text as a new inbox note (states: registry, state);
//                                       a FocusReply
// Each passes the caller guards first (client::GuardedCall::enter: the main window, a current
// "ui" caller, the resource "document-current" with the payload's session); those refusals and the
// checks under the DocState lock answer a V2CommandError, never a CaptureReply.
#pragma once

#include "base/error.h"
#include "engines/discuss_state.h"
#include "ipc/command_context.h"
#include "ipc/command_envelope.h"
#include "ipc/command_table.h"
#include "mutation/capture_payloads.h"
#include "mutation/capture_reply.h"
#include "mutation/capture_revision_state.h"
#include "store/doc_state.h"

namespace scrivlane::mutation {

inline constexpr std::string_view kCaptureBodyCommand = "v2_document_mutation_capture_body";
inline constexpr std::string_view kCaptureTitleCommand = "v2_document_mutation_capture_title";
inline constexpr std::string_view kCaptureTextCommand = "v2_document_mutation_capture_text";
// The source class of text the writer typed into the capture field.
inline constexpr std::string_view kTypedSelfSource = "typed-self";

ipc::CommandAnswer<std::string> v2_document_mutation_capture_body(
    const ipc::CommandContext& context, const ipc::V2CommandEnvelope<CaptureBodyPayload>& envelope);

// The title capture's body, with the DocState lock held and the checks made: the title ledger
// claim under (client run, session), then the rename through the verb transaction (fresh), the
// section's focus and a new snapshot (superseded or replayed; "unknown-node" when it is gone), or
// the recorded failure. A ledger refusal is the command's error.
std::expected<CaptureReply, ipc::V2CommandError> capture_title_body(store::DocumentSlot& slot,
                                                                    engines::DiscussState& discussions,
                                                                    CaptureRevisionState& revisions,
                                                                    const std::string& client_run,
                                                                    const CaptureTitlePayload& payload);

ipc::CommandAnswer<std::string> v2_document_mutation_capture_title(
    const ipc::CommandContext& context, const ipc::V2CommandEnvelope<CaptureTitlePayload>& envelope);
ipc::CommandAnswer<std::string> v2_document_mutation_capture_text(
    const ipc::CommandContext& context, const ipc::V2CommandEnvelope<CaptureTextPayload>& envelope);

// Adds the capture commands to `table`, each through the one wrapper.
base::Result<void> register_capture_commands(ipc::CommandTable& table);

}  // namespace scrivlane::mutation
