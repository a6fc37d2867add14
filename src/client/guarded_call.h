// The frame every client-run-bound command runs around its work, written once:
//
//   auto call = client::GuardedCall::enter(context, envelope.caller, required);
//   if (!call) return std::unexpected(std::move(call.error()));
//   auto held = family_state.lock();             // the family's own lock and poisoned answer
//   if (auto again = call->recheck(); !again) return std::unexpected(std::move(again.error()));
//   ... the work, under the family's lock ...
//
// `enter` fetches the managed state "registry" (`BootstrapClientRegistry`; when it is not
// managed, the shell's rejection) and runs the caller guards of caller_guard.h, the first failure
// answering: the window and web view labelled "main", a "ui" caller, its current client run
// ("stale-client"), the resource meeting `required` ("invalid-resource"). `recheck`, called by the
// family under its own lock, answers "stale-client" when the client run was retired meanwhile and
// "invalid-resource" when the caller's resource no longer meets `required`. Every refusal carries
// the code alone.
//
// A GuardedCall holds no lock of its own: the registry's client-entry lock is taken and released
// inside `enter` and inside `recheck`, so it always comes after the family's lock.
#pragma once

#include <expected>
#include <functional>

#include "client/bootstrap_client_registry.h"
#include "client/caller_guard.h"
#include "ipc/caller_scope.h"
#include "ipc/command_context.h"
#include "ipc/command_error.h"
#include "ipc/guards.h"

namespace scrivlane::client {

class GuardedCall {
 public:
  // The states and the caller guards above; on success, runs the test hook (if any) just before
  // answering, that is after the guards and before the family takes its lock.
  static std::expected<GuardedCall, ipc::CommandFailure> enter(const ipc::CommandContext& context,
                                                               const ipc::CallerScope& caller,
                                                               ipc::RequiredResource required);

  // A call whose caller has passed the guards for `required` already (what `enter` builds; a test
  // may build one for a caller it made up).
  GuardedCall(BootstrapClientRegistry& registry, VerifiedCaller caller, ipc::RequiredResource required)
      : registry_(&registry), caller_(std::move(caller)), required_(std::move(required)) {}

  // The client run and the resource checked again (see above); call it with the family's lock held.
  std::expected<void, ipc::V2CommandError> recheck() const;

  BootstrapClientRegistry& registry() const { return *registry_; }
  const VerifiedCaller& caller() const { return caller_; }
  const ipc::RequiredResource& required() const { return required_; }

 private:
  BootstrapClientRegistry* registry_;
  VerifiedCaller caller_;
  ipc::RequiredResource required_;
};

// Runs `hook` (none: nothing) at the end of every successful GuardedCall::enter, so that a test can
// act (retire the client run, say) while a command stands between its guards and its family's
// lock. Process-wide; answers the hook it replaces, which the test puts back.
std::function<void()> set_guarded_call_wait_hook_for_testing(std::function<void()> hook);

}  // namespace scrivlane::client
