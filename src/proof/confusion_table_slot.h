// ConfusionTableSlot: the one process-wide confusion table, shared by every check.
//
// The slot is empty until its first use, when it is filled once with a built table (concurrent
// first users wait for that one build). A reload puts a new table in place; a check that took
// the old one keeps it alive until it lets go, so a reload never waits for a check and never
// changes a table under it.
//
// Lock order: the table reload lock (ProofTableReloadLock), then the slot's write lock. The
// slot's lock covers only the exchange or copy of one shared pointer, which cannot throw, so it
// never carries a poisoned mark.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>

#include "proof/confusion_table.h"

namespace scrivlane::proof {

class ConfusionTableSlot {
 public:
  // A slot whose first use builds its table with `build`.
  explicit ConfusionTableSlot(std::function<ConfusionTable()> build = build_confusion_table);
  ConfusionTableSlot(const ConfusionTableSlot&) = delete;
  ConfusionTableSlot& operator=(const ConfusionTableSlot&) = delete;

  // Fills the slot when this is its first use, then answers the current table: the read lock is
  // held only while the shared reference is taken.
  std::shared_ptr<const ConfusionTable> current();

  // Fills the slot when this is its first use, then puts `table` in place of the current one
  // under the write lock.
  void replace(std::shared_ptr<const ConfusionTable> table);

 private:
  void fill_once();

  std::function<ConfusionTable()> build_;
  std::once_flag filled_;
  std::shared_mutex mutex_;  // guards table_
  std::shared_ptr<const ConfusionTable> table_;
};

// The process's slot, built from the built-in text and the user file.
ConfusionTableSlot& confusion_table_slot();

// match_confusions with a snapshot of the process's current table, taken for this segment.
void match_current_confusions(std::string_view text, uint32_t from, const IgnoreSet& ignore,
                              std::vector<ProofFinding>& findings);

}  // namespace scrivlane::proof
