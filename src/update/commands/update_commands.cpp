/*
 * Serves the three update commands by tying the caller checks to the coordinator, the release
 * check and the install task. Each body first enters a guarded call, then looks up the managed
 * coordinator, and returns the first error it meets as the command's answer. An install goes on to
 * a claim, which decides whether the request is answered at once, joins a running task or starts
 * one. Requests share nothing here but the coordinator, so whichever request started the task, the
 * waiting ones read the same result.
 */
#include "update/commands/update_commands.h"

#include <tuple>
#include <utility>

#include "base/build_info.h"
#include "client/guarded_call.h"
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

// v2_update_get_status: the state as it is while the state lock is held.
ipc::CommandAnswer<std::string> get_status_body(const ipc::CommandContext& context,
                                                const ipc::V2CommandEnvelope<GetUpdateStatusPayload>& envelope) {
  auto call = client::GuardedCall::enter(context, envelope.caller, kApp);
  if (!call) return std::unexpected(std::move(call.error()));
  auto coordinator = context.state<UpdateTaskCoordinator>("coordinator");
  if (!coordinator) return std::unexpected(std::move(coordinator.error()));
  UpdateTaskState state;
  {
    auto guard = (*coordinator)->record()->state_lock.lock();
    // The client may have been replaced between enter() and taking the lock, so the check is
    // repeated while the state cannot change.
    if (auto again = call->recheck(); !again) return std::unexpected(std::move(again.error()));
    // A copy, so that the JSON is built after the lock is released and the install task is not
    // held up.
    state = guard->state;
  }
  return update_task_state_json(state);
}

// check_update_future: the release check, on the runtime's thread that serves the command.
ipc::CommandAnswer<std::string> check_update_future(const ipc::CommandContext& context,
                                                    const ipc::V2CommandEnvelope<CheckUpdatePayload>& envelope) {
  auto call = client::GuardedCall::enter(context, envelope.caller, kApp);
  if (!call) return std::unexpected(std::move(call.error()));
  auto coordinator = context.state<UpdateTaskCoordinator>("coordinator");
  if (!coordinator) return std::unexpected(std::move(coordinator.error()));
  // The guarded call is passed along because the check waits for its turn, and the caller can
  // become stale meanwhile.
  auto reply = check_latest_release(**coordinator, *call, base::kAppVersion);
  if (!reply) return std::unexpected(std::move(reply.error()));
  return update_check_reply_json(*reply);
}

// install_update_body: claims, starts the task of a new claim, and waits for the task's result.
ipc::CommandAnswer<std::string> install_update_body(const ipc::CommandContext& context,
                                                    const ipc::V2CommandEnvelope<InstallUpdatePayload>& envelope) {
  auto call = client::GuardedCall::enter(context, envelope.caller, kApp);
  if (!call) return std::unexpected(std::move(call.error()));
  auto found = context.state<UpdateTaskCoordinator>("coordinator");
  if (!found) return std::unexpected(std::move(found.error()));
  const UpdateTaskCoordinator& coordinator = **found;
  auto claim = claim_install_task(coordinator, call->registry(), call->caller(), envelope.payload.expected_version);
  if (!claim) return std::unexpected(std::move(claim.error()));

  std::string task_id;
  // This version is already installed, so there is no task to wait for.
  if (auto* installed = std::get_if<InstallClaim::Installed>(&claim->value)) {
    return install_outcome_json(installed->outcome);
  } else if (auto* joined = std::get_if<InstallClaim::Join>(&claim->value)) {
    task_id = joined->task_id;
  } else {
    auto& fresh = std::get<InstallClaim::New>(claim->value);
    task_id = fresh.task_id;
    // Only a new claim starts a task. Starting one for a joined claim as well would run the same
    // install twice.
    start_install_task(context.app, coordinator, fresh.task_id, fresh.version, shell_progress_emitter(context.app));
  }
  // The starter waits here just like those that joined, which blocks the serving thread until the
  // task has ended.
  InstallResult result = join_install_task(coordinator, task_id);
  // A task fails with a single text, which is split again for the page: "rv:update-manifest
  // expected 0.17.0, got 0.17.1" becomes the code "update-manifest" and the rest as its detail.
  if (!result) return std::unexpected(update_error_from_text(base::Error(std::move(result.error()))));
  return install_outcome_json(*result);
}

}  // namespace

base::Result<void> register_update_commands(ipc::CommandTable& table) {
  using ipc::CommandRuns;
  // The status only takes a lock briefly and can run synchronously, while the other two may wait
  // for a client process or a download.
  const std::tuple<std::string_view, CommandRuns, ipc::CommandHandler> commands[] = {
      {kUpdateCheckUpdate, CommandRuns::Async,
       store::serve_async_command<CheckUpdatePayload>(read_check_update_payload, check_update_future)},
      {kUpdateGetStatus, CommandRuns::Sync,
       ipc::serve_command<GetUpdateStatusPayload>(read_get_update_status_payload, get_status_body)},
      {kUpdateInstallUpdate, CommandRuns::Async,
       store::serve_async_command<InstallUpdatePayload>(read_install_update_payload, install_update_body)},
  };
  for (const auto& [name, runs, handler] : commands) {
    // The first refusal ends the registration and is returned; commands added before it stay in
    // the table.
    if (auto ok = table.add(name, runs, handler); !ok) return ok;
  }
  return {};
}

}  // namespace scrivlane::update::commands
