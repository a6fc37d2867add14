/*
 * Carries a requested close into the discussion's record and its persisted form, or drops or
 * detaches the request when its engine goes away. flush_pending_close takes a request whose token
 * matches and hands it to apply_close_outcome, which undoes its change when persisting fails. A
 * flush takes the locks in the order gate, close, record.
 */
#include "engines/pending_close.h"

#include <optional>
#include <string>
#include <utility>

#include "base/time.h"
#include "engines/discussion_persistence.h"

namespace scrivlane::engines {

base::Result<void> apply_close_outcome(LiveDiscussion& live, std::string_view outcome) {
  std::string previous_state;
  std::optional<std::string> previous_closed_at;
  {
    auto record = live.record.lock();
    if (record.was_poisoned()) return base::fail("discussion lock poisoned");
    previous_state = record->state;
    previous_closed_at = record->closed_at;
    record->state = std::string(outcome);
    record->closed_at = base::now_utc_timestamp();
  }
  // The record lock is free here, so other threads can see the new state before it is persisted,
  // and see it put back after a failure.
  auto persisted = persist_discussion(live);
  if (persisted) return {};
  {
    auto record = live.record.lock();
    if (!record.was_poisoned()) {
      record->state = std::move(previous_state);
      record->closed_at = std::move(previous_closed_at);
    }
  }
  return persisted;
}

base::Result<void> flush_pending_close(LiveDiscussion& live, uint64_t owner_token, StreamGate& gate,
                                       const std::function<void()>& record_failure) {
  auto closed = gate.closed.lock();
  if (closed.was_poisoned()) return base::fail("discussion stream gate poisoned");
  auto pending = live.close.lock();
  if (pending.was_poisoned()) return base::fail("discussion close lock poisoned");
  if (!pending->has_value() || (*pending)->owner_token != owner_token) return {};
  PendingClose request = std::move(**pending);
  // The slot is empty while the close is applied, but the close lock stays held until the return,
  // so no other thread sees it that way.
  pending->reset();
  *closed = true;
  auto applied = apply_close_outcome(live, request.outcome);
  if (applied) return {};
  *pending = std::move(request);
  if (record_failure) record_failure();
  return applied;
}

void clear_pending_close(LiveDiscussion& live, uint64_t owner_token) {
  auto pending = live.close.lock();
  if (pending.was_poisoned()) return;
  if (pending->has_value() && (*pending)->owner_token == owner_token) pending->reset();
}

bool detach_pending_close(LiveDiscussion& live, bool has_token, uint64_t owner_token) {
  auto pending = live.close.lock();
  if (pending.was_poisoned() || !pending->has_value()) return false;
  // Tested before `has_token`, so a caller without a token also learns of a detached request.
  if ((*pending)->owner_token == kDetachedOwnerToken) return true;
  if (has_token && (*pending)->owner_token == owner_token) {
    (*pending)->owner_token = kDetachedOwnerToken;
    return true;
  }
  return false;
}

}  // namespace scrivlane::engines
