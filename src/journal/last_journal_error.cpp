#include "journal/last_journal_error.h"

#include "base/poison_mutex.h"

namespace scrivlane::journal {

namespace {
// A text is replaced or taken whole, so a poisoned mark never leaves it half-changed: the slot
// is used regardless.
base::PoisonMutex<std::optional<std::string>>& slot() {
  static base::PoisonMutex<std::optional<std::string>> instance;
  return instance;
}
}  // namespace

void store_last_journal_error(std::string text) {
  auto guard = slot().lock();
  *guard = std::move(text);
}

std::optional<std::string> take_last_journal_error() {
  auto guard = slot().lock();
  std::optional<std::string> out = std::move(*guard);
  guard->reset();
  return out;
}

}  // namespace scrivlane::journal
