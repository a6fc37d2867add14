/*
 * Holds the outcomes of finished batches in one locked map keyed by document reference and batch
 * id. Lookups copy the record out under the lock, so a later overwrite cannot change what a caller
 * already has.
 */
#include "journal/commands/journal_batch_registry.h"

namespace scrivlane::journal::commands {

JournalBatchRegistry& JournalBatchRegistry::global() {
  static JournalBatchRegistry registry;
  return registry;
}

std::optional<JournalBatchRecord> JournalBatchRegistry::find(std::string_view document, std::string_view id) {
  auto records = records_.lock();
  auto found = records->find(std::pair<std::string, std::string>(document, id));
  if (found == records->end()) return std::nullopt;
  return found->second;
}

void JournalBatchRegistry::record(std::string_view document, std::string_view id, JournalBatchRecord record) {
  auto records = records_.lock();
  (*records)[std::pair<std::string, std::string>(document, id)] = std::move(record);
}

}  // namespace scrivlane::journal::commands
