// The capture commands of the document mutation family:
//   v2_document_mutation_capture_body   the whole body of a section (states: registry, state,
//                                       revisions); a CaptureReply whose result is the body reply
// Each passes the caller guards first (client::guard_current_caller: the main window, a current
// "ui" caller, the resource "document-current" with the payload's session); those refusals and the
// checks under the DocState lock answer a V2CommandError, never a CaptureReply.
#pragma once

#include "base/error.h"
#include "ipc/command_context.h"
#include "ipc/command_envelope.h"
#include "ipc/command_table.h"
#include "mutation/capture_payloads.h"

namespace scrivlane::mutation {

inline constexpr std::string_view kCaptureBodyCommand = "v2_document_mutation_capture_body";

ipc::CommandAnswer<std::string> v2_document_mutation_capture_body(
    const ipc::CommandContext& context, const ipc::V2CommandEnvelope<CaptureBodyPayload>& envelope);

// Adds the capture commands to `table`, each through the one wrapper.
base::Result<void> register_capture_commands(ipc::CommandTable& table);

}  // namespace scrivlane::mutation
