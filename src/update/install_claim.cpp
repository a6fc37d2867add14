/*
 * Decides what an install request becomes: a new task, a share in the running one, the finished
 * outcome or a refusal. The checks on caller and version come before the switch over the task
 * state, and the only write to that state is in the branch that answers New.
 */
#include "update/install_claim.h"

#include <fmt/format.h>

#include "update/update_error.h"

namespace scrivlane::update {

std::expected<InstallClaim, ipc::V2CommandError> claim_install_task(const UpdateTaskCoordinator& coordinator,
                                                                    client::BootstrapClientRegistry& registry,
                                                                    const client::VerifiedCaller& caller,
                                                                    std::string_view expected_version) {
  const auto& record = coordinator.record();
  // Held until the return, so that check and claim are one step. Of two requests for 1.2.0 that
  // meet Idle, the first gets New and the second finds Installing and gets Join with the same id;
  // without the lock both could start a task.
  auto guard = record->state_lock.lock();
  if (client::operation_client_is_stale(registry, caller.key, caller.client_run)) {
    return std::unexpected(ipc::V2CommandError::stale_client());
  }
  if (auto met = ipc::require_resource_scope(caller.resource, ipc::RequiredResource{ipc::RequiredResource::App{}});
      !met) {
    return std::unexpected(std::move(met.error()));
  }
  if (expected_version.empty())
    return std::unexpected(update_error_from_text(base::Error::rv("update-install", "expected version is empty")));
  UpdateTaskState& state = guard->state;
  switch (state.kind) {
    case UpdateTaskState::Kind::Idle:
    case UpdateTaskState::Kind::Failed: {
      std::string task_id = base::fresh_id(coordinator.services().ids);
      // The state takes a copy of the id, because the answer below moves the string away.
      state = UpdateTaskState::installing(task_id, std::string(expected_version), 0);
      return InstallClaim{InstallClaim::New{std::move(task_id), std::string(expected_version)}};
    }
    case UpdateTaskState::Kind::Installing:
      if (state.version == expected_version) return InstallClaim{InstallClaim::Join{state.task_id}};
      return std::unexpected(update_error_from_text(base::Error::rv(
          "update-install",
          fmt::format("task {} is already installing {}, not {}", state.task_id, state.version, expected_version))));
    case UpdateTaskState::Kind::Installed:
      if (state.version == expected_version) {
        return InstallClaim{InstallClaim::Installed{InstallOutcome{state.task_id, state.version}}};
      }
      return std::unexpected(update_error_from_text(base::Error::rv(
          "update-install",
          fmt::format("task {} already installed {}, not {}", state.task_id, state.version, expected_version))));
  }
  // Reached only when `kind` holds none of the enumerators, as each case returns.
  return std::unexpected(update_error_from_text(base::Error::rv("update-install", "unknown task state")));
}

}  // namespace scrivlane::update
