#include "mutation/capture_commands.h"

#include "client/caller_guard.h"
#include "ipc/command_wrapper.h"
#include "mutation/body_capture.h"
#include "mutation/capture_revision_state.h"
#include "store/doc_state.h"

namespace scrivlane::mutation {

ipc::CommandAnswer<std::string> v2_document_mutation_capture_body(
    const ipc::CommandContext& context, const ipc::V2CommandEnvelope<CaptureBodyPayload>& envelope) {
  auto registry = context.state<client::BootstrapClientRegistry>("registry");
  if (!registry) return std::unexpected(std::move(registry.error()));
  auto doc_state = context.state<store::DocState>("state");
  if (!doc_state) return std::unexpected(std::move(doc_state.error()));
  auto revisions = context.state<CaptureRevisionState>("revisions");
  if (!revisions) return std::unexpected(std::move(revisions.error()));
  const ipc::RequiredResource required{ipc::RequiredResource::Session{envelope.payload.session}};
  auto caller =
      client::guard_current_caller(**registry, context.window_label, context.webview_label, envelope.caller, required);
  if (!caller) return std::unexpected(ipc::CommandFailure{std::move(caller.error())});
  auto reply = apply_body_capture(*caller, envelope.payload, **registry, **doc_state, **revisions);
  if (!reply) return std::unexpected(ipc::CommandFailure{std::move(reply.error())});
  return reply->to_json();
}

base::Result<void> register_capture_commands(ipc::CommandTable& table) {
  return table.add(std::string(kCaptureBodyCommand), ipc::CommandRuns::Sync,
                   ipc::serve_command(read_capture_body_payload, v2_document_mutation_capture_body));
}

}  // namespace scrivlane::mutation
