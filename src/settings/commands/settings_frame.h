// The settings frame: the guards and the SettingsState lock every settings command runs around
// its body, in this order, the first failure answering:
//   1. client::GuardedCall::enter with the application resource: the state "registry", the "main"
//      window and web view, a "ui" caller and its active client run ("stale-client"), the resource
//      {kind "app"} ("invalid-resource");
//   2. the managed state "state" (SettingsState);
//   3. SettingsState locked; a poisoned lock is released at once and answered {"code":
//      "internal-panic"} with no detail;
//   4. under the lock, GuardedCall::recheck ("stale-client", "invalid-resource"), so a client
//      retired while the command waited is refused;
//   5. the body, under the lock; an exception it throws passes on, leaving the lock poisoned.
#pragma once

#include <expected>
#include <string>
#include <utility>

#include "base/poison_mutex.h"
#include "client/guarded_call.h"
#include "ipc/caller_scope.h"
#include "ipc/command_context.h"
#include "ipc/command_error.h"
#include "settings/settings_state.h"

namespace scrivlane::settings::commands {

template <class T>
using Reply = std::expected<T, ipc::V2CommandError>;

// What steps 1 to 4 hand on: the state and its held lock.
struct SettingsFrame {
  SettingsState* state = nullptr;
  base::PoisonMutex<>::Guard guard;
};

// Steps 1 to 4: the held lock, or the refusal (the lock then released).
std::expected<SettingsFrame, ipc::CommandFailure> enter_settings_frame(const ipc::CommandContext& context,
                                                                       const ipc::CallerScope& caller);

// The whole frame around `body()` (returning Reply<std::string>, the compact reply text).
template <class Body>
ipc::CommandAnswer<std::string> run_settings_frame(const ipc::CommandContext& context, const ipc::CallerScope& caller,
                                                   Body&& body) {
  auto frame = enter_settings_frame(context, caller);
  if (!frame) return std::unexpected(std::move(frame.error()));
  Reply<std::string> reply = std::forward<Body>(body)();
  frame->guard.unlock();
  return ipc::to_answer(std::move(reply));
}

}  // namespace scrivlane::settings::commands
