/*
 * Turns a batch of page events into one append to a document's journal and remembers the outcome,
 * so that a retry gets the stored reply instead of a second write. The readers check the payload's
 * shape; the handler then fingerprints the parsed payload, consults the process-wide registry,
 * appends, drains the shared last-error slot and records the result. That order matters: the slot
 * is touched and the record written after the append has succeeded, so a failed batch can be sent
 * again under the same id.
 */
#include "journal/commands/append_journal.h"

#include <optional>
#include <span>
#include <utility>

#include "base/canonical_json.h"
#include "base/json_messages.h"
#include "client/issued_document_guard.h"
#include "ipc/document_ref.h"
#include "journal/commands/journal_batch_registry.h"
#include "journal/journal_append.h"
#include "journal/last_journal_error.h"

namespace scrivlane::journal::commands {

namespace {

// The array check comes before the conversion, so an object is answered with a typed message
// ("invalid type: map, expected a sequence"). The events themselves are not inspected.
base::Result<std::vector<base::Json>> read_events(const base::Json& value) {
  if (!value.is_array()) return base::fail(base::json_invalid_type(value, "a sequence"));
  return value.get<std::vector<base::Json>>();
}

base::Result<JournalBatch> read_journal_batch(const base::Json& value) {
  static const auto record = base::JsonRecord<JournalBatch>::structure(
      "JournalBatch", {base::json_member("id", &JournalBatch::id, base::read_json_string),
                       base::json_member("events", &JournalBatch::events, read_events)});
  return record.read(value);
}

std::string warning_reply(const std::optional<ipc::V2CommandError>& warning) {
  if (!warning) return R"({"warning":null})";
  return "{\"warning\":" + ipc::command_error_json_text(*warning) + "}";
}

ipc::CommandFailure failure(std::string_view code, std::string detail) {
  return ipc::CommandFailure{ipc::V2CommandError::with_detail(code, std::move(detail))};
}

}  // namespace

base::Result<AppendJournalPayload> read_append_journal_payload(const base::Json& value) {
  static const auto record = base::JsonRecord<AppendJournalPayload>::structure(
      "AppendJournalPayload", {base::json_member("document", &AppendJournalPayload::document, ipc::read_document_ref),
                               base::json_member("batch", &AppendJournalPayload::batch, read_journal_batch)});
  return record.read(value);
}

base::Sha256Bytes journal_batch_fingerprint(const AppendJournalPayload& payload) {
  // The object is rebuilt from the parsed fields, so a payload sent as [document, batch] has the
  // same fingerprint as one sent with named members.
  base::Json batch = base::Json::object();
  batch["id"] = payload.batch.id;
  batch["events"] = payload.batch.events;
  base::Json whole = base::Json::object();
  whole["document"] = payload.document;
  whole["batch"] = std::move(batch);
  return base::sha256(base::canonical_json_text(whole));
}

ipc::CommandAnswer<std::string> v2_document_mutation_append_journal(
    const ipc::CommandContext& context, const ipc::V2CommandEnvelope<AppendJournalPayload>& envelope) {
  const AppendJournalPayload& payload = envelope.payload;
  return client::with_issued_document(
      context, envelope.caller, payload.document,
      [&](const store::IssuedDocument& entry) -> ipc::CommandAnswer<std::string> {
        const base::Sha256Bytes fingerprint = journal_batch_fingerprint(payload);
        JournalBatchRegistry& batches = JournalBatchRegistry::global();
        // This lookup and the record below are two separate holds of the registry's mutex. The
        // entry's lock, held around the whole lambda, is what keeps a concurrent retry from also
        // finding nothing and appending twice.
        if (auto recorded = batches.find(entry.reference_path, payload.batch.id)) {
          if (recorded->fingerprint == fingerprint) return warning_reply(recorded->warning);
          return std::unexpected(
              failure("operation-id-conflict", "journal batch id was reused with a different payload"));
        }
        if (auto appended =
                append_journal_jsonl(entry.document_path, std::span<const base::Json>(payload.batch.events));
            !appended) {
          return std::unexpected(failure("write-failed", appended.error().text()));
        }
        std::optional<ipc::V2CommandError> warning;
        // Taking empties the slot, so the record must keep its own copy of the warning for later
        // repeats.
        if (std::optional<std::string> last = take_last_journal_error()) {
          warning = ipc::V2CommandError::with_detail("write-failed", std::move(*last));
        }
        batches.record(entry.reference_path, payload.batch.id, JournalBatchRecord{fingerprint, warning});
        return warning_reply(warning);
      });
}

}  // namespace scrivlane::journal::commands
