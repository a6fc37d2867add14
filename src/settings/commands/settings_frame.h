// The settings frame: the guards and the SettingsState lock every settings command runs around
// its body, in this order, the first failure answering:
//   1. the managed states "registry" (BootstrapClientRegistry) and "state" (SettingsState);
//   2.-5. the caller guards (client/caller_guard.h) with the application resource: the "main"
//      window and web view, a "ui" caller and its active client run ("stale-client"), the
//      resource {kind "app"} ("invalid-resource");
//   6. SettingsState locked; a poisoned lock is released at once and answered {"code":
//      "internal-panic"} with no detail;
//   7. under the lock, the client run ("stale-client") and the resource ("invalid-resource")
//      checked again, so a client retired while the command waited is refused;
//   8. the body, under the lock; an exception it throws passes on, leaving the lock poisoned.
#pragma once

#include <expected>
#include <string>
#include <utility>

#include "base/poison_mutex.h"
#include "client/bootstrap_client_registry.h"
#include "client/caller_guard.h"
#include "ipc/caller_scope.h"
#include "ipc/command_context.h"
#include "ipc/command_error.h"
#include "settings/settings_state.h"

namespace scrivlane::settings::commands {

template <class T>
using Reply = std::expected<T, ipc::V2CommandError>;

// What steps 1 to 5 hand on.
struct FrameEntry {
  client::BootstrapClientRegistry* registry = nullptr;
  SettingsState* state = nullptr;
  client::VerifiedCaller caller;
};

// Steps 1 to 5.
std::expected<FrameEntry, ipc::CommandFailure> enter_settings_frame(const ipc::CommandContext& context,
                                                                    const ipc::CallerScope& caller);

// Steps 6 and 7: the held lock, or the refusal (the lock then released).
Reply<base::PoisonMutex<>::Guard> lock_settings_frame(const FrameEntry& entry);

// The whole frame around `body()` (returning Reply<std::string>, the compact reply text).
template <class Body>
ipc::CommandAnswer<std::string> run_settings_frame(const ipc::CommandContext& context, const ipc::CallerScope& caller,
                                                   Body&& body) {
  auto entry = enter_settings_frame(context, caller);
  if (!entry) return std::unexpected(std::move(entry.error()));
  auto guard = lock_settings_frame(*entry);
  if (!guard) return std::unexpected(ipc::CommandFailure{std::move(guard.error())});
  Reply<std::string> reply = std::forward<Body>(body)();
  guard->unlock();
  return ipc::to_answer(std::move(reply));
}

}  // namespace scrivlane::settings::commands
