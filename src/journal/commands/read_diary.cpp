/*
 * Answers a diary request by resolving the document reference under the issued-document guards,
 * building the journal's path beside the document and reading that journal through a cache shared
 * by the whole process. The handler decodes the payload first and passes it to the blocking part,
 * which returns the finished JSON text or a "read-failed" error.
 */
#include "journal/commands/read_diary.h"

#include <optional>
#include <utility>

#include "base/json_i32.h"
#include "client/issued_document_guard.h"
#include "files/sidecar.h"
#include "ipc/command_envelope.h"
#include "ipc/document_ref.h"
#include "journal/journal_append.h"
#include "store/async_command.h"

namespace scrivlane::journal::commands {

base::Result<ReadDiaryPayload> read_read_diary_payload(const base::Json& value) {
  // Built once, on the first call, and reused for every later payload.
  static const auto record = base::JsonRecord<ReadDiaryPayload>::structure(
      "ReadDiaryPayload",
      {base::json_member("document", &ReadDiaryPayload::document, ipc::read_document_ref),
       base::json_member("tzOffsetMinutes", &ReadDiaryPayload::tz_offset_minutes, base::read_json_i32)});
  return record.read(value);
}

LedgerCache<DiaryAccumulator>& diary_ledger_cache() {
  // A function-local static is constructed on first use, and the language makes that safe when
  // several threads arrive together.
  static LedgerCache<DiaryAccumulator> cache;
  return cache;
}

ipc::CommandAnswer<std::string> read_diary(const ipc::CommandContext& context, const ipc::CallerScope& caller,
                                           const ReadDiaryPayload& payload) {
  return client::with_issued_document(
      context, caller, payload.document, [&](const store::IssuedDocument& entry) -> ipc::CommandAnswer<std::string> {
        std::optional<std::string> folder = files::sidecar_dir(entry.document_path);
        if (!folder) {
          return std::unexpected(
              ipc::CommandFailure{ipc::V2CommandError::with_detail("read-failed", "document has no parent directory")});
        }
        const std::string journal_path = *folder + "/" + std::string(kJournalFileName);
        const int32_t tz = payload.tz_offset_minutes;
        // The offset goes in twice, as the cache's parameter and inside the fresh tally, and both
        // must be the same value. Days are already split by local midnight while folding, so a
        // tally made for one offset cannot be converted to another.
        auto report = read_journal_incremental(
            diary_ledger_cache(), journal_path, tz,
            [tz] {
              DiaryAccumulator fresh;
              fresh.tz_offset_minutes = tz;
              return fresh;
            },
            diary_accumulate_line,
            [](const DiaryAccumulator& tally) { return diary_report_to_json(diary_days(tally)); });
        if (!report) {
          return std::unexpected(ipc::CommandFailure{
              ipc::V2CommandError::with_detail("read-failed", "cannot read journal: " + report.error().text())});
        }
        return std::move(*report);
      });
}

ipc::CommandHandler read_diary_handler() {
  return store::serve_async_command<ReadDiaryPayload>(
      read_read_diary_payload,
      [](const ipc::CommandContext& context, const ipc::V2CommandEnvelope<ReadDiaryPayload>& envelope) {
        return read_diary(context, envelope.caller, envelope.payload);
      });
}

}  // namespace scrivlane::journal::commands
