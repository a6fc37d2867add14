/*
 * Fills the process's table on first use and hands out snapshots, so matching runs with no lock
 * held.
 */
#include "proof/confusion_table_slot.h"

#include <utility>

namespace scrivlane::proof {

ConfusionTableSlot::ConfusionTableSlot(std::function<ConfusionTable()> build) : build_(std::move(build)) {}

void ConfusionTableSlot::fill_once() {
  std::call_once(filled_, [this] {
    // Builds before taking the lock. If the build throws, the once flag stays unset and the next
    // caller tries again.
    auto table = std::make_shared<const ConfusionTable>(build_());
    std::unique_lock lock(mutex_);
    table_ = std::move(table);
  });
}

std::shared_ptr<const ConfusionTable> ConfusionTableSlot::current() {
  fill_once();
  std::shared_lock lock(mutex_);
  return table_;
}

void ConfusionTableSlot::replace(std::shared_ptr<const ConfusionTable> table) {
  // Uses up the first fill; otherwise a later first call of current() would build a table and
  // overwrite this one.
  fill_once();
  std::unique_lock lock(mutex_);
  table_.swap(table);
  lock.unlock();
  // The old table goes here, outside the lock, when this was its last holder.
}

ConfusionTableSlot& confusion_table_slot() {
  static ConfusionTableSlot slot;
  return slot;
}

void match_current_confusions(std::string_view text, uint32_t from, const IgnoreSet& ignore,
                              std::vector<ProofFinding>& findings) {
  std::shared_ptr<const ConfusionTable> table = confusion_table_slot().current();
  match_confusions(*table, text, from, ignore, findings);
}

}  // namespace scrivlane::proof
