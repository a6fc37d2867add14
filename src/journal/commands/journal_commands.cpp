/*
 * Puts the append into the command table as a synchronous command and the two readers as
 * asynchronous ones. The first refusal ends the registration and is returned; names added before
 * it are not taken out again here.
 */
#include "journal/commands/journal_commands.h"

#include "ipc/command_wrapper.h"
#include "journal/commands/append_journal.h"
#include "journal/commands/read_diary.h"
#include "journal/commands/read_provenance.h"

namespace scrivlane::journal::commands {

base::Result<void> register_journal_commands(ipc::CommandTable& table) {
  if (auto ok = table.add(kAppendJournalCommand, ipc::CommandRuns::Sync,
                          ipc::serve_command(read_append_journal_payload, v2_document_mutation_append_journal));
      !ok) {
    return ok;
  }
  if (auto ok = table.add(kReadProvenanceCommand, ipc::CommandRuns::Async, read_provenance_handler()); !ok) return ok;
  return table.add(kReadDiaryCommand, ipc::CommandRuns::Async, read_diary_handler());
}

}  // namespace scrivlane::journal::commands
