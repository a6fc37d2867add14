// `v2_document_mutation_append_journal`: the page's journal events for a document, appended once
// per batch id whatever the retries.
//
// Guards (client/issued_document_guard.h): the caller guards with the payload's document as the
// required resource, the issued-document lookup, then the entry's lock, held to the end. Under
// it:
//   1. the batch fingerprint: SHA-256 of the canonical JSON text of
//      {"document": document, "batch": {"id": id, "events": events}} (members sorted by key
//      bytes, so reordered members and blanks inside an event change nothing);
//   2. the batch registry (journal_batch_registry.h) for (entry's reference, id): a record with
//      the same fingerprint answers its recorded warning again and appends nothing; one with
//      another fingerprint is {"operation-id-conflict", "journal batch id was reused with a
//      different payload"};
//   3. one append of every event (journal_append.h); a failure is {"write-failed", its text},
//      recorded nowhere and leaving the last journal error where it was;
//   4. the last journal error taken: its text becomes the warning {"write-failed", text};
//   5. the record written, and the reply {"warning": null or the warning}.
// `DocState` is never taken. Runs on the thread that delivers the call.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"
#include "base/json_reader.h"
#include "base/sha256.h"
#include "ipc/command_context.h"
#include "ipc/command_envelope.h"

namespace scrivlane::journal::commands {

inline constexpr std::string_view kAppendJournalCommand = "v2_document_mutation_append_journal";

struct JournalBatch {
  std::string id;                  // any text, the empty text included
  std::vector<base::Json> events;  // any JSON values, in order
  friend bool operator==(const JournalBatch&, const JournalBatch&) = default;
};

struct AppendJournalPayload {
  std::string document;  // a document reference (ipc::read_document_ref)
  JournalBatch batch;
  friend bool operator==(const AppendJournalPayload&, const AppendJournalPayload&) = default;
};

// {document, batch} or [document, batch] ("struct AppendJournalPayload"); the batch {id, events}
// or [id, events] ("struct JournalBatch"); events a JSON array ("a sequence").
base::Result<AppendJournalPayload> read_append_journal_payload(const base::Json& value);

// The batch's fingerprint as the header describes it.
base::Sha256Bytes journal_batch_fingerprint(const AppendJournalPayload& payload);

ipc::CommandAnswer<std::string> v2_document_mutation_append_journal(
    const ipc::CommandContext& context, const ipc::V2CommandEnvelope<AppendJournalPayload>& envelope);

}  // namespace scrivlane::journal::commands
