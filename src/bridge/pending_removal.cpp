/*
 * Keeps the keys that still have to leave each ledger, filed under a normalized path so that
 * different spellings share one set. Giving up a ticket records its key first, then tries the
 * file, and clears the set only on success.
 */
#include "bridge/pending_removal.h"

#include "base/path.h"
#include "bridge/process_run_id.h"

namespace scrivlane::bridge {

PendingRemovalRegistry& PendingRemovalRegistry::global() {
  static PendingRemovalRegistry registry;
  return registry;
}

InjectKeySet* pending_removal_set(PendingRemovals& held, std::string_view ledger_path) {
  auto it = held.sets.find(base::path_key(ledger_path));
  return it == held.sets.end() ? nullptr : &it->second;
}

std::optional<InjectKeySet> take_pending_removal(PendingRemovals& held, std::string_view ledger_path) {
  auto it = held.sets.find(base::path_key(ledger_path));
  if (it == held.sets.end()) return std::nullopt;
  InjectKeySet set = std::move(it->second);
  held.sets.erase(it);
  return set;
}

void record_pending_removal(PendingRemovals& held, std::string_view ledger_path, InjectKey key) {
  held.sets[base::path_key(ledger_path)].insert(std::move(key));
}

void forget_pending_inject(const std::optional<std::string>& ledger_path, std::string_view ticket) {
  if (!ledger_path) return;
  auto held = PendingRemovalRegistry::global().lock();
  record_pending_removal(*held, *ledger_path, InjectKey{process_run_id(), std::string(ticket)});
  // The pointer cannot be null: the line above put a key into this set, and the mutex is still
  // held.
  const InjectKeySet keys = *pending_removal_set(*held, *ledger_path);
  // What counts is that the removal succeeded, not that it found a line, so keys without a line
  // are forgotten too.
  if (remove_pending_ledger_entries(*ledger_path, keys)) take_pending_removal(*held, *ledger_path);
}

}  // namespace scrivlane::bridge
