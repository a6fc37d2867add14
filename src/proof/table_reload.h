// `v2_proof_reload_proof_tables`: rebuilds the confusion table, reading the user file anew, and
// puts it in the process's slot. Edits of the user file take effect only through this command.
//
// Guards: the caller guards with the application as the required resource (main window, "ui"
// caller, current client run, resource "app"; client/caller_guard.h); then, under
// ProofTableReloadLock, the client run is checked again ("stale-client") and the resource again
// ("invalid-resource"). The new table is built under the reload lock but outside the slot's lock.
// Answers null.
#pragma once

#include <functional>
#include <mutex>
#include <string>

#include "base/json_reader.h"
#include "ipc/command_context.h"
#include "ipc/command_envelope.h"

namespace scrivlane::proof {

// No members: an empty JSON array or an empty JSON object ("struct ReloadProofTablesPayload").
struct ReloadProofTablesPayload {
  friend bool operator==(const ReloadProofTablesPayload&, const ReloadProofTablesPayload&) = default;
};

base::Result<ReloadProofTablesPayload> read_reload_proof_tables_payload(const base::Json& value);

// The process-wide lock that lets one reload at a time build and exchange the table. It comes
// before the slot's lock.
struct ProofTableReloadLock {
  std::mutex mutex;
  static ProofTableReloadLock& instance();
};

ipc::CommandAnswer<std::string> v2_proof_reload_proof_tables(
    const ipc::CommandContext& context, const ipc::V2CommandEnvelope<ReloadProofTablesPayload>& envelope);

// Runs `hook` (none: nothing) in every reload after the first guards passed and before the reload
// lock is taken, so that a test can act while the command waits for that lock. Answers the hook
// it replaces.
std::function<void()> set_reload_wait_hook_for_testing(std::function<void()> hook);

}  // namespace scrivlane::proof
