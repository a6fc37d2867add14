/*
 * Runs the caller checks in sequence and returns at the first refusal, so a stale client with a
 * wrong resource is told only that it is stale. The key from the window check selects the registry
 * entry, and the `ui` caller supplies the run and resource for the later checks.
 */
#include "client/caller_guard.h"

namespace scrivlane::client {

std::expected<VerifiedCaller, ipc::V2CommandError> guard_current_caller(BootstrapClientRegistry& registry,
                                                                        std::string_view window_label,
                                                                        std::string_view webview_label,
                                                                        const ipc::CallerScope& caller,
                                                                        const ipc::RequiredResource& required) {
  auto key = ipc::require_main_window(window_label, webview_label);
  if (!key) return std::unexpected(std::move(key.error()));
  auto ui = ipc::require_ui_caller(caller);
  if (!ui) return std::unexpected(std::move(ui.error()));
  if (operation_client_is_stale(registry, *key, (*ui)->client_run)) {
    return std::unexpected(ipc::V2CommandError::stale_client());
  }
  if (auto met = ipc::require_resource_scope((*ui)->resource, required); !met) {
    return std::unexpected(std::move(met.error()));
  }
  // Copies the run and resource, so the result does not depend on the lifetime of `caller`.
  return VerifiedCaller{std::move(*key), (*ui)->client_run, (*ui)->resource};
}

}  // namespace scrivlane::client
