#include "update/commands/update_commands.h"

#include <utility>

#include "base/build_info.h"
#include "client/bootstrap_client_registry.h"
#include "client/caller_guard.h"
#include "ipc/command_wrapper.h"
#include "store/async_command.h"
#include "update/commands/update_payloads.h"
#include "update/install_claim.h"
#include "update/install_task.h"
#include "update/release_check.h"
#include "update/update_error.h"
#include "update/update_progress.h"
#include "update/update_task_coordinator.h"

namespace scrivlane::update::commands {

namespace {

const ipc::RequiredResource kApp{ipc::RequiredResource::App{}};

template <class R>
ipc::CommandAnswer<R> fail_with(ipc::V2CommandError error) {
  return std::unexpected(ipc::CommandFailure{std::move(error)});
}

struct UpdateStates {
  client::BootstrapClientRegistry* registry = nullptr;
  UpdateTaskCoordinator* coordinator = nullptr;
};

std::expected<UpdateStates, ipc::CommandFailure> update_states(const ipc::CommandContext& context) {
  auto registry = context.state<client::BootstrapClientRegistry>("registry");
  if (!registry) return std::unexpected(ipc::CommandFailure{std::move(registry.error())});
  auto coordinator = context.state<UpdateTaskCoordinator>("coordinator");
  if (!coordinator) return std::unexpected(ipc::CommandFailure{std::move(coordinator.error())});
  return UpdateStates{*registry, *coordinator};
}

// v2_update_get_status: the state as it is while the state lock is held.
ipc::CommandAnswer<std::string> get_status_body(const ipc::CommandContext& context,
                                                const ipc::V2CommandEnvelope<GetUpdateStatusPayload>& envelope) {
  auto states = update_states(context);
  if (!states) return std::unexpected(std::move(states.error()));
  auto verified = client::guard_current_caller(*states->registry, context.window_label, context.webview_label,
                                               envelope.caller, kApp);
  if (!verified) return fail_with<std::string>(std::move(verified.error()));
  UpdateTaskState state;
  {
    auto guard = states->coordinator->record()->state_lock.lock();
    if (client::operation_client_is_stale(*states->registry, verified->key, verified->client_run)) {
      return fail_with<std::string>(ipc::V2CommandError::stale_client());
    }
    if (auto met = ipc::require_resource_scope(verified->resource, kApp); !met) {
      return fail_with<std::string>(std::move(met.error()));
    }
    state = guard->state;
  }
  return update_task_state_json(state);
}

// check_update_future: the release check, on the runtime's thread that serves the command.
ipc::CommandAnswer<std::string> check_update_future(const ipc::CommandContext& context,
                                                    const ipc::V2CommandEnvelope<CheckUpdatePayload>& envelope) {
  auto states = update_states(context);
  if (!states) return std::unexpected(std::move(states.error()));
  auto reply = check_latest_release(*states->coordinator, *states->registry, context.window_label,
                                    context.webview_label, envelope.caller, base::kAppVersion);
  if (!reply) return fail_with<std::string>(std::move(reply.error()));
  return update_check_reply_json(*reply);
}

// install_update_body: claims, starts the task of a new claim, and waits for the task's result.
ipc::CommandAnswer<std::string> install_update_body(const ipc::CommandContext& context,
                                                    const ipc::V2CommandEnvelope<InstallUpdatePayload>& envelope) {
  auto states = update_states(context);
  if (!states) return std::unexpected(std::move(states.error()));
  auto verified = client::guard_current_caller(*states->registry, context.window_label, context.webview_label,
                                               envelope.caller, kApp);
  if (!verified) return fail_with<std::string>(std::move(verified.error()));
  const UpdateTaskCoordinator& coordinator = *states->coordinator;
  auto claim = claim_install_task(coordinator, *states->registry, *verified, envelope.payload.expected_version);
  if (!claim) return fail_with<std::string>(std::move(claim.error()));

  std::string task_id;
  if (auto* installed = std::get_if<InstallClaim::Installed>(&claim->value)) {
    return install_outcome_json(installed->outcome);
  } else if (auto* joined = std::get_if<InstallClaim::Join>(&claim->value)) {
    task_id = joined->task_id;
  } else {
    auto& fresh = std::get<InstallClaim::New>(claim->value);
    task_id = fresh.task_id;
    start_install_task(context.app, coordinator, fresh.task_id, fresh.version, shell_progress_emitter(context.app));
  }
  InstallResult result = join_install_task(coordinator, task_id);
  if (!result) return fail_with<std::string>(update_error_from_text(std::move(result.error())));
  return install_outcome_json(*result);
}

}  // namespace

base::Result<void> register_update_commands(ipc::CommandTable& table) {
  if (auto ok =
          table.add(kUpdateCheckUpdate, ipc::CommandRuns::Async,
                    store::serve_async_command<CheckUpdatePayload>(read_check_update_payload, check_update_future));
      !ok) {
    return ok;
  }
  if (auto ok = table.add(kUpdateGetStatus, ipc::CommandRuns::Sync,
                          ipc::serve_command<GetUpdateStatusPayload>(read_get_update_status_payload, get_status_body));
      !ok) {
    return ok;
  }
  return table.add(kUpdateInstallUpdate, ipc::CommandRuns::Async,
                   store::serve_async_command<InstallUpdatePayload>(read_install_update_payload, install_update_body));
}

}  // namespace scrivlane::update::commands
