/*
 * Takes the SettingsState lock for one command between two checks of its caller, and hands back
 * either the held lock or a refusal.
 */
#include "settings/commands/settings_frame.h"

namespace scrivlane::settings::commands {

std::expected<SettingsFrame, ipc::CommandFailure> enter_settings_frame(const ipc::CommandContext& context,
                                                                       const ipc::CallerScope& caller) {
  auto call = client::GuardedCall::enter(context, caller, ipc::RequiredResource{ipc::RequiredResource::App{}});
  if (!call) return std::unexpected(std::move(call.error()));
  auto state = context.state<SettingsState>("state");
  if (!state) return std::unexpected(std::move(state.error()));
  auto guard = (*state)->mutex().lock();
  if (guard.was_poisoned()) {
    guard.unlock();
    return std::unexpected(ipc::V2CommandError::of("internal-panic"));
  }
  if (auto again = call->recheck(); !again) {
    guard.unlock();
    return std::unexpected(std::move(again.error()));
  }
  // The guard moves out still locked. run_settings_frame unlocks it after the body, or its
  // destructor marks the lock poisoned when the body throws.
  return SettingsFrame{*state, std::move(guard)};
}

}  // namespace scrivlane::settings::commands
