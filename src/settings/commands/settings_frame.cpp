#include "settings/commands/settings_frame.h"

#include "ipc/guards.h"

namespace scrivlane::settings::commands {

std::expected<FrameEntry, ipc::CommandFailure> enter_settings_frame(const ipc::CommandContext& context,
                                                                    const ipc::CallerScope& caller) {
  auto registry = context.state<client::BootstrapClientRegistry>("registry");
  if (!registry) return std::unexpected(ipc::CommandFailure{std::move(registry.error())});
  auto state = context.state<SettingsState>("state");
  if (!state) return std::unexpected(ipc::CommandFailure{std::move(state.error())});
  auto verified = client::guard_current_caller(**registry, context.window_label, context.webview_label, caller,
                                               ipc::RequiredResource{ipc::RequiredResource::App{}});
  if (!verified) return std::unexpected(ipc::CommandFailure{std::move(verified.error())});
  return FrameEntry{*registry, *state, std::move(*verified)};
}

Reply<base::PoisonMutex<>::Guard> lock_settings_frame(const FrameEntry& entry) {
  auto guard = entry.state->mutex().lock();
  if (guard.was_poisoned()) {
    guard.unlock();
    return std::unexpected(ipc::V2CommandError::of("internal-panic"));
  }
  if (client::operation_client_is_stale(*entry.registry, entry.caller.key, entry.caller.client_run)) {
    guard.unlock();
    return std::unexpected(ipc::V2CommandError::stale_client());
  }
  if (auto resource =
          ipc::require_resource_scope(entry.caller.resource, ipc::RequiredResource{ipc::RequiredResource::App{}});
      !resource) {
    guard.unlock();
    return std::unexpected(std::move(resource.error()));
  }
  return guard;
}

}  // namespace scrivlane::settings::commands
