// What this process knows of its own appends to each journal, so that a journal reader can tell a
// file that only grew by them from one that anything else wrote.
//
// A journal's readers keep the fold of what they read last (ledger_cache.h) and must not answer it
// again for a file that was rewritten in place, even where its size and its first and last bytes
// stayed. Any write moves the file's modification and change times, so the reader compares them
// with those it saw; but an append moves them too. The appends of this process are therefore
// recorded as runs: each append notes the file's stamp (identity, size and both times) before and
// after its write, and continues the run whose last stamp is the one it found before writing;
// finding any other stamp (a write by another process, a failed append cut back) starts a new run.
// A reader that saw the stamp ending a run, and finds the stamp ending the same run now, knows that
// only appends of this process came between. The change time cannot be set by any process, so a
// foreign write can hide only where it lands within the file system's clock granularity of the
// append before it and keeps the size.
//
// Runs are kept for the 64 files appended or read most recently; a file forgotten starts a new run
// (its readers then read it again from the start). Thread-safe: one leaf mutex, taken under the
// journal's per-path lock by both sides.
#pragma once

#include <cstdint>

#include "base/os_error.h"
#include "platform/durable_file.h"

namespace scrivlane::journal {

// What fstat tells of a journal that a reader compares between two reads.
struct JournalStamp {
  uint64_t device = 0;
  uint64_t inode = 0;
  uint64_t size = 0;
  int64_t mtime_ns = 0;
  int64_t ctime_ns = 0;
  friend bool operator==(const JournalStamp&, const JournalStamp&) = default;
};

// fstat(2) of the open file.
base::OsResult<JournalStamp> journal_stamp(const platform::File& file);

// Records an append of this process: the file's stamps right before and right after its write.
// Needs the journal's per-path lock held across both stamps and the write.
void note_own_journal_append(const JournalStamp& before, const JournalStamp& after);

// The run of own appends that ends with the file as `now` shows it: the current run when the last
// own append left the file so, else a new run starting at `now` (never an id given before). Needs
// the journal's per-path lock.
uint64_t own_append_run(const JournalStamp& now);

}  // namespace scrivlane::journal
