// Where a document's discussion records live, the discussion id rule, loading one record,
// rewriting a record's anchor under the discussion's io lock, and finding the live in-memory
// record of a discussion.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/poison_mutex.h"
#include "discussions/discussion_summary.h"
#include "discussions/record/discussion_file.h"

namespace scrivlane::engines {
struct LiveDiscussion;
}

namespace scrivlane::discussions {

// 1 to 64 bytes, each an ASCII letter, digit, "-" or "_"; else "invalid discussion id".
base::Result<void> validate_discussion_id(std::string_view id);

// The folder "discussions" in the sidecar folder of `document_path`; "document has no parent
// directory" when the path yields none. The disk is not touched.
base::Result<std::string> discussions_dir(std::string_view document_path);

// "{folder}/{id}.json".
std::string discussion_file_path(std::string_view folder, std::string_view id);

// The record stored under `id` in `folder`, read without a lock. The file is opened without
// following a link at its path and without blocking, and read only when it is a regular file.
// Errors: "invalid discussion id"; "cannot read discussion: {os text}" when the file does not
// exist; "rv:read-failed {text}" for any other read failure (a link, a FIFO, a folder);
// "rv:read-failed the transcript is not valid JSON: {reader text}"; "discussion id mismatch (file
// does not match its name)". Mode, state and roles are not examined.
base::Result<record::DiscussionFile> load_discussion_file(std::string_view folder, std::string_view id);

// Gives the record of `record.id` the new anchor and anchor title and writes it, under the
// discussion's io lock: nothing is written when the discussion was deleted by this process. When
// the discussion is live, its in-memory record is changed instead (updated_at set to now) and a
// copy of it is written, the caller's record being dropped; a failed write puts the old anchor and
// title back in memory. Without a live discussion the file is read again under the lock, so that
// a turn saved since the caller loaded `record` is kept: when it parses and holds the same id,
// that copy gets the new anchor and title; otherwise the caller's record does. Errors: the
// folder's text, "discussion io lock poisoned", "discussion data poisoned", or the write's
// "rv:write-failed {text}".
base::Result<void> rewrite_discussion_anchor(std::string_view document_path, record::DiscussionFile record,
                                             std::string_view anchor, std::string_view anchor_title);

// Appends the journal event "discuss-reanchor" for the node `node` with {"discussion": id} to the
// document's journal, best effort: a failure is kept as the last journal error, never reported.
void record_reanchor_effect(std::string_view document_path, std::string_view node, std::string_view discussion_id);

// The live discussion of the record file `record_path`, or none (never linked, gone, or a
// poisoned link lock).
std::shared_ptr<engines::LiveDiscussion> live_discussion_for_path(std::string_view record_path);

using HeldRecord = base::PoisonMutex<record::DiscussionFile>::Guard;

// The summary of the held live record with `live` false; the lock is released.
DiscussionSummary summarize_discussion_locked(HeldRecord held);

// Releases the held live record, whose lock was found poisoned: "discussion data poisoned".
base::Error unlock_discussion_data(HeldRecord held);

}  // namespace scrivlane::discussions
