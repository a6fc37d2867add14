/*
 * Restarts the application into an installed update on the authority of a finished operation. The
 * command admits the caller, then decides under the relaunch lock and, inside it, the takeover
 * lock. It marks the operation as executing before it asks for the restart, so a later call that
 * finds the mark is refused.
 */
#include "quit/relaunch.h"

#include <utility>

#include "client/bootstrap_client_registry.h"
#include "client/guarded_call.h"
#include "client/operation_journal.h"
#include "lifecycle/operation_admission.h"
#include "lifecycle/operation_queries.h"
#include "update/update_task_coordinator.h"

namespace scrivlane::quit {

namespace {

using ipc::CommandFailure;
using ipc::V2CommandError;

std::unexpected<CommandFailure> refuse(std::string_view code, std::string_view detail) {
  return std::unexpected(CommandFailure(V2CommandError::with_detail(code, std::string(detail))));
}

// All of these must hold: the record is complete, it has an outcome, the outcome is committed and
// its action is a restart for an update. A committed close or a missing outcome gives false.
bool is_committed_restart_update(const client::OperationStatus& status) {
  const auto* done = std::get_if<client::OperationStatus::CommittedComplete>(&status.value);
  if (done == nullptr || !done->outcome) return false;
  const auto* committed = std::get_if<client::TransitionOutcome::Committed>(&done->outcome->value);
  return committed != nullptr && committed->action == store::TransitionAction::RestartUpdate;
}

}  // namespace

ipc::CommandAnswer<std::string> v2_platform_relaunch(const ipc::CommandContext& context,
                                                     const ipc::V2CommandEnvelope<ipc::RelaunchPayload>& envelope) {
  auto call = client::GuardedCall::enter(context, envelope.caller, ipc::RequiredResource{ipc::RequiredResource::App{}});
  if (!call) return std::unexpected(std::move(call.error()));
  client::BootstrapClientRegistry& registry = call->registry();
  const client::VerifiedCaller& verified = call->caller();
  auto updates = context.state<update::UpdateTaskCoordinator>("updates");
  if (!updates) return std::unexpected(std::move(updates.error()));
  auto relaunch = context.state<RelaunchCoordinator>("relaunch");
  if (!relaunch) return std::unexpected(std::move(relaunch.error()));
  const ipc::OperationId& operation = envelope.payload.operation;
  {
    auto relaunch_state = (*relaunch)->state.lock();
    // Checked once more with the relaunch lock held, because the caller may have been replaced
    // while this call waited for it.
    if (auto again = call->recheck(); !again) return std::unexpected(std::move(again.error()));
    {
      auto takeover = registry.takeover.lock();
      const lifecycle::OperationCaller caller{verified.key, verified.client_run};
      if (auto allowed = lifecycle::authorize_operation_caller(registry, *takeover, caller, operation); !allowed) {
        return std::unexpected(std::move(allowed.error()));
      }
      // A matching retained acknowledgement is enough by itself; the journal is then not asked.
      const bool complete = takeover->retained_acknowledgement == operation ||
                            is_committed_restart_update(client::operation_status_of(registry.journal, operation));
      // Comes before the completeness check, so a repeat of the running operation is told
      // "operation-capacity" and another one "operation-id-conflict", whether or not it is
      // complete.
      if (const auto* executing = std::get_if<RelaunchState::Executing>(&relaunch_state->value)) {
        if (executing->operation == operation) return refuse("operation-capacity", kRelaunchExecutingDetail);
        return refuse("operation-id-conflict", kRelaunchConsumedDetail);
      }
      if (!complete) return refuse("not-complete", kRelaunchNotCompleteDetail);
      if (!(*updates)->is_installed()) return refuse("update-install", kRelaunchNoUpdateDetail);
      // Set after the last refusal, so a refused call leaves the state unchanged and can be tried
      // again.
      relaunch_state->value = RelaunchState::Executing{operation};
    }  // the takeover lock first, then the relaunch lock
  }
  // Both locks are released by now, so the restart does not run under them.
  context.app.restart();
  return std::string("null");
}

}  // namespace scrivlane::quit
