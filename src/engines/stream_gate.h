// The gate of one engine's output stream: once closed, the engine's further output is read and
// discarded.
#pragma once

#include <cstdint>

#include "base/poison_mutex.h"

namespace scrivlane::engines {

struct LiveDiscussion;

// One per engine, shared. `closed` only ever goes from false to true: when a pending close has
// been applied for the engine, when the engine's exit has been finished, and after a stalled
// engine was halted. Its lock ("discussion stream gate poisoned") comes after the process lock and
// before the discussion's close lock.
struct StreamGate {
  base::PoisonMutex<bool> closed;

  // Under the gate's lock (its poison ignored): drops the pending close of `live` when it belongs
  // to `owner_token` (clear_pending_close; a close of another generation stays) and marks the
  // gate closed, so that no later output of this engine is handled.
  void close_and_clear_answer(LiveDiscussion& live, uint64_t owner_token);
};

}  // namespace scrivlane::engines
