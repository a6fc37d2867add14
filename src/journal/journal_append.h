// Appending events to a document's journal, "journal.jsonl" in its sidecar folder.
//
// Lines are only ever appended. All appends to one journal within the process are serialised by
// the per-path lock of the journal path (files/path_lock.h), held from before the open to after
// the close, and the file is written in append mode, so the lines of one append land whole and
// contiguous at the end of the file. The file is not flushed to the device.
//
// The journal lives in a folder that travels with the document, so it is opened without
// following a symbolic link at its path, and only a regular file with a single link is used.
// An append never leaves a torn or doubled line of its own behind: a file whose last line lacks
// its line feed (a crash, a foreign writer) gets one before the new lines, and a write that fails
// part-way is cut back to the length the file had before the append (when nothing else was
// appended after it meanwhile), so a retry writes each line once.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "base/os_error.h"

namespace scrivlane::journal {

inline constexpr std::string_view kJournalFileName = "journal.jsonl";

// "journal write failed: " and the text of `error`.
std::string journal_write_error(const base::OsError& error);

// Appends one line per event (journal_event.h) to the journal of the document whose source path
// is `document_path`, in one write. An empty list succeeds at once and touches nothing. Creates
// the sidecar folder (with its parents, 0777 less the umask) and the journal (0666 less the
// umask) when missing.
//
// Failures, the journal unchanged by this call:
//   "document has no parent directory"         the path has no sidecar folder
//   "cannot create sidecar dir: {os text}"
//   "cannot open journal: {os text}"            also "not a regular file", "file has more than
//                                               one link" and a symbolic link at the path
//   "journal write failed: {os text}"           also "failed to write whole buffer"
// Needs: no lock that a journal appender takes after the journal's per-path lock.
base::Result<void> append_journal_jsonl(std::string_view document_path, std::span<const nlohmann::json> events);

// append_journal_jsonl, storing a failure's text as the last journal error
// (last_journal_error.h) instead of reporting it. For records of what an operation did: a journal
// failure never fails the operation.
void append_journal_best_effort(std::string_view document_path, std::span<const nlohmann::json> events);

}  // namespace scrivlane::journal
