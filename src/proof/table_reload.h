// `v2_proof_reload_proof_tables`: rebuilds the confusion table, reading the user file anew, and
// puts it in the process's slot. Edits of the user file take effect only through this command.
//
// Guards: client::GuardedCall::enter with the application as the required resource (main window,
// "ui" caller, current client run, resource "app"); then, under ProofTableReloadLock, its recheck
// ("stale-client", "invalid-resource"). The new table is built under the reload lock but outside the slot's lock.
// Answers null.
#pragma once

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

}  // namespace scrivlane::proof
