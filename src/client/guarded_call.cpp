/*
 * A failed lookup or guard returns its error at once, so the test hook runs and a GuardedCall is
 * built after both have passed. The hook is process-wide: a mutex protects the function, while an
 * atomic flag lets calls without a hook skip that mutex.
 */
#include "client/guarded_call.h"

#include <atomic>
#include <mutex>
#include <utility>

namespace scrivlane::client {

namespace {

std::mutex hook_mutex;
std::function<void()> wait_hook;    // guarded by hook_mutex
std::atomic<bool> hook_set{false};  // whether wait_hook holds a function; read without the lock

void run_wait_hook() {
  if (!hook_set.load(std::memory_order_acquire)) return;
  // The hook is copied under the lock and called after its release, since a hook that replaced
  // itself would otherwise lock hook_mutex twice.
  std::function<void()> hook;
  {
    std::lock_guard lock(hook_mutex);
    hook = wait_hook;
  }
  // The hook may have been cleared after the flag was read, and calling an empty std::function
  // throws.
  if (hook) hook();
}

}  // namespace

std::expected<GuardedCall, ipc::CommandFailure> GuardedCall::enter(const ipc::CommandContext& context,
                                                                   const ipc::CallerScope& caller,
                                                                   ipc::RequiredResource required) {
  auto registry = context.state<BootstrapClientRegistry>("registry");
  if (!registry) return std::unexpected(std::move(registry.error()));
  auto verified = guard_current_caller(**registry, context.window_label, context.webview_label, caller, required);
  if (!verified) return std::unexpected(std::move(verified.error()));
  run_wait_hook();
  return GuardedCall(**registry, std::move(*verified), std::move(required));
}

std::expected<void, ipc::V2CommandError> GuardedCall::recheck() const {
  // Tested first, so a call failing on both counts answers "stale-client".
  if (operation_client_is_stale(*registry_, caller_.key, caller_.client_run)) {
    return std::unexpected(ipc::V2CommandError::stale_client());
  }
  return ipc::require_resource_scope(caller_.resource, required_);
}

std::function<void()> set_guarded_call_wait_hook_for_testing(std::function<void()> hook) {
  std::lock_guard lock(hook_mutex);
  // The flag must be computed before the next line moves from `hook`.
  hook_set.store(static_cast<bool>(hook), std::memory_order_release);
  return std::exchange(wait_hook, std::move(hook));
}

}  // namespace scrivlane::client
