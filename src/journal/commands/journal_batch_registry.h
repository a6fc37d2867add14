// The batches the page appended to journals in this process, so that a batch sent again is not
// appended again.
//
// One record per (document reference, batch id) whose append succeeded: the SHA-256 digest of
// the batch's canonical text and the warning its reply carried. Records are never removed and
// are lost when the process ends. The mutex guards the map only; it is held for one lookup or
// one insert, never across file access, and used even when poisoned.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/poison_mutex.h"
#include "base/sha256.h"
#include "ipc/command_error.h"

namespace scrivlane::journal::commands {

struct JournalBatchRecord {
  base::Sha256Bytes fingerprint{};
  std::optional<ipc::V2CommandError> warning;
};

class JournalBatchRegistry {
 public:
  JournalBatchRegistry() = default;
  JournalBatchRegistry(const JournalBatchRegistry&) = delete;
  JournalBatchRegistry& operator=(const JournalBatchRegistry&) = delete;

  // The process's registry, created empty on first use.
  static JournalBatchRegistry& global();

  // The record of (document, id), if any (a copy).
  std::optional<JournalBatchRecord> find(std::string_view document, std::string_view id);

  // Records (document, id), replacing a record of the same key.
  void record(std::string_view document, std::string_view id, JournalBatchRecord record);

 private:
  base::PoisonMutex<std::map<std::pair<std::string, std::string>, JournalBatchRecord, std::less<>>> records_;
};

}  // namespace scrivlane::journal::commands
