/*
 * Draws numbers with a compare-and-swap loop, so the stored value moves only when a draw succeeds
 * and stops one past the bound. The other two draws build on try_next.
 */
#include "base/safe_counter.h"

namespace scrivlane::base {

namespace {
bool usable(uint64_t value) { return value >= 1 && value <= kMaxSafeInteger; }
}  // namespace

std::optional<uint64_t> SafeCounter::try_next() {
  uint64_t value = next_.load();
  do {
    if (!usable(value)) return std::nullopt;
  } while (!next_.compare_exchange_weak(value, value + 1));
  return value;
}

Result<uint64_t> SafeCounter::next() {
  if (auto value = try_next()) return *value;
  return fail(std::string(exhausted_text_));
}

uint64_t SafeCounter::next_or_last() { return try_next().value_or(kMaxSafeInteger); }

uint64_t SafeCounter::last() const {
  const uint64_t value = next_.load();
  return usable(value) ? value - 1 : kMaxSafeInteger;
}

}  // namespace scrivlane::base
