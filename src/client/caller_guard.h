// The guards every client-run-bound command passes before its body, in this order:
//   1. the call comes from the window and web view labelled "main", else "stale-client";
//   2. the caller is a "ui" caller ("pure" is "stale-client");
//   3. its clientRun is the active client run of that web view (operation_client_is_stale),
//      else "stale-client";
//   4. its resource scope meets the command's required resource, else "invalid-resource".
// Each refusal carries the code alone. The guard holds no lock when it returns, so a body that
// depends on the client run re-checks it under its own locks.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "client/bootstrap_client_registry.h"
#include "ipc/caller_scope.h"
#include "ipc/command_error.h"
#include "ipc/guards.h"

namespace scrivlane::client {

// The caller as the guards verified it.
struct VerifiedCaller {
  ClientKey key;
  std::string client_run;
  ipc::ResourceScope resource;
};

std::expected<VerifiedCaller, ipc::V2CommandError> guard_current_caller(BootstrapClientRegistry& registry,
                                                                        std::string_view window_label,
                                                                        std::string_view webview_label,
                                                                        const ipc::CallerScope& caller,
                                                                        const ipc::RequiredResource& required);

}  // namespace scrivlane::client
