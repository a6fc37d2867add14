/*
 * Runs one command against the open session: it guards the caller, locks the document state,
 * checks session and transition, then calls the command's refusal and body with the lock still
 * held. Each failed step ends the call with its own error, so the order of the checks decides
 * which one a caller sees.
 */
#include "mutation/session_command.h"

#include <utility>

#include "client/guarded_call.h"

namespace scrivlane::mutation {

ipc::CommandAnswer<std::string> run_session_command(const ipc::CommandContext& context, store::DocState& doc_state,
                                                    const ipc::CallerScope& caller, uint64_t session,
                                                    const SessionCommand& command) {
  auto call =
      client::GuardedCall::enter(context, caller, ipc::RequiredResource{ipc::RequiredResource::Session{session}});
  if (!call) return std::unexpected(std::move(call.error()));

  auto guard = doc_state.lock_for_command();
  if (!guard) return std::unexpected(ipc::V2CommandError::with_detail("write-failed", guard.error().text()));
  store::DocumentSlot& slot = **guard;
  const std::optional<store::DocumentSession> open_session = slot.session();
  if (!open_session || !store::is_valid_session(*open_session)) {
    return std::unexpected(ipc::V2CommandError::of("stale-session"));
  }
  // Tested before the session numbers are compared, so unless the command allows transitions, a
  // request for an outdated session is answered operation-capacity during one, not stale-session.
  if (command.transition != TransitionCheck::Allow && slot.transition() != nullptr) {
    if (command.transition == TransitionCheck::RefuseWithDetail) {
      return std::unexpected(ipc::V2CommandError::with_detail("operation-capacity", "rv:transition-in-progress"));
    }
    return std::unexpected(ipc::V2CommandError::of("operation-capacity"));
  }
  // Waiting for the lock can take time, and the caller may have lost its standing since enter()
  // accepted it.
  if (auto again = call->recheck(); !again) return std::unexpected(std::move(again.error()));
  if (session != *open_session) return std::unexpected(ipc::V2CommandError::of("stale-session"));
  if (command.refusal) {
    if (auto refused = command.refusal(); refused) return std::unexpected(std::move(*refused));
  }
  return ipc::to_answer(command.body(slot));
}

}  // namespace scrivlane::mutation
