// `v2_document_mutation_read_diary`: the writing diary of a document, folded from its journal
// through the process's diary cache.
//
// An async command: the envelope is read on the async runtime and the rest runs as one blocking
// task (`read_diary`): the issued-document guards (client/issued_document_guard.h, the payload's
// document as the required resource; the entry's lock held to the end); the journal in the
// entry's sidecar folder ("read-failed" with "document has no parent directory" when there is
// none); then the journal read through the diary cache (journal/ledger_cache.h) with the payload's
// offset as the cache's parameter, each line folded by `diary_accumulate_line`, and the report
// answered (journal/diary.h). A missing journal answers {"days":[],"lines":0,"badLines":0}; an
// input/output failure (also a link or anything but a regular file at the journal's path) is
// {"read-failed", "cannot read journal: {text}"}, the cache left empty. `DocState` is not taken.
// A body that throws is answered "internal-panic" by the async wrapper; the diary cache is then
// poisoned and the next read folds the whole journal again.
//
// Lock order: the issued-document registry (lookup only), the entry's lock, the client registry
// (briefly), the diary cache, the journal's per-path lock.
#pragma once

#include <cstdint>
#include <string>

#include "base/error.h"
#include "base/json_reader.h"
#include "ipc/caller_scope.h"
#include "ipc/command_context.h"
#include "ipc/command_table.h"
#include "journal/diary.h"
#include "journal/ledger_cache.h"

namespace scrivlane::journal::commands {

inline constexpr std::string_view kReadDiaryCommand = "v2_document_mutation_read_diary";

struct ReadDiaryPayload {
  std::string document;  // a document reference (ipc::read_document_ref)
  int32_t tz_offset_minutes = 0;
  friend bool operator==(const ReadDiaryPayload&, const ReadDiaryPayload&) = default;
};

// {document, tzOffsetMinutes} or [document, tzOffsetMinutes] ("struct ReadDiaryPayload");
// tzOffsetMinutes by base::read_json_i32.
base::Result<ReadDiaryPayload> read_read_diary_payload(const base::Json& value);

// The diary cache of the process.
LedgerCache<DiaryAccumulator>& diary_ledger_cache();

// The blocking task: the state "registry", the guards, the read, the reply's JSON text.
ipc::CommandAnswer<std::string> read_diary(const ipc::CommandContext& context, const ipc::CallerScope& caller,
                                           const ReadDiaryPayload& payload);

// The async handler of the command.
ipc::CommandHandler read_diary_handler();

}  // namespace scrivlane::journal::commands
