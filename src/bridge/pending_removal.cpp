#include "bridge/pending_removal.h"

#include "base/path.h"

namespace scrivlane::bridge {

PendingRemovalRegistry& PendingRemovalRegistry::global() {
  static PendingRemovalRegistry registry;
  return registry;
}

InjectKeySet* find_pending_removal(PendingRemovals& held, std::string_view ledger_path) {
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

}  // namespace scrivlane::bridge
