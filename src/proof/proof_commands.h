// The proofreading commands: the check (proof_check.h), the table reload (table_reload.h) and the
// ignore list (ignore_list.h).
#pragma once

#include "base/error.h"
#include "ipc/command_table.h"

namespace scrivlane::proof {

inline constexpr std::string_view kCheckProofCommand = "v2_proof_check_proof";
inline constexpr std::string_view kReloadProofTablesCommand = "v2_proof_reload_proof_tables";
inline constexpr std::string_view kLoadProofIgnoreCommand = "v2_proof_load_proof_ignore";
inline constexpr std::string_view kAddProofIgnoreCommand = "v2_proof_add_proof_ignore";

// Adds the proofreading commands through the one wrapper: the check as an asynchronous command
// (store::serve_async_command), the others synchronous. Fails when a name is in the table
// already.
base::Result<void> register_proof_commands(ipc::CommandTable& table);

}  // namespace scrivlane::proof
