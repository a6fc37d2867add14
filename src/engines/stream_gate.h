// The gate of one engine's output stream: once closed, the engine's further output is read and
// discarded.
#pragma once

#include "base/poison_mutex.h"

namespace scrivlane::engines {

// One per engine, shared. `closed` only ever goes from false to true: when a pending close has
// been applied for the engine, when the engine's exit has been finished, and after a stalled
// engine was halted. Its lock ("discussion stream gate poisoned") comes after the process lock and
// before the discussion's close lock.
struct StreamGate {
  base::PoisonMutex<bool> closed;
};

}  // namespace scrivlane::engines
