/*
 * Pairs each proofreading command name with a payload reader and a command body, and adds the
 * pairs to the table one after another, returning the first failure.
 */
#include "proof/proof_commands.h"

#include "ipc/command_wrapper.h"
#include "proof/ignore_list.h"
#include "proof/proof_check.h"
#include "proof/table_reload.h"
#include "store/async_command.h"

namespace scrivlane::proof {

base::Result<void> register_proof_commands(ipc::CommandTable& table) {
  using ipc::CommandRuns;
  using ipc::serve_command;
  // The check can take long (the checker's guesses): it runs as a task of the async runtime.
  if (auto ok = table.add(kCheckProofCommand, CommandRuns::Async,
                          store::serve_async_command(read_check_proof_payload, v2_proof_check_proof));
      !ok) {
    // An early return leaves the commands added so far in the table: nothing here takes them out,
    // so a caller that gets an error holds a partly filled table.
    return ok;
  }
  if (auto ok = table.add(kReloadProofTablesCommand, CommandRuns::Sync,
                          serve_command(read_reload_proof_tables_payload, v2_proof_reload_proof_tables));
      !ok) {
    // At this point the check is already registered, and the two ignore list commands are not.
    return ok;
  }
  if (auto ok = table.add(kLoadProofIgnoreCommand, CommandRuns::Sync,
                          serve_command(read_load_proof_ignore_payload, v2_proof_load_proof_ignore));
      !ok) {
    return ok;
  }
  return table.add(kAddProofIgnoreCommand, CommandRuns::Sync,
                   serve_command(read_add_proof_ignore_payload, v2_proof_add_proof_ignore));
}

}  // namespace scrivlane::proof
