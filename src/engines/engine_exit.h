// Stopping every engine when the application exits.
#pragma once

#include "engines/discuss_state.h"

namespace scrivlane::engines {

// Raises `stop_epoch` first; then, under the registry lock, takes every engine out of the
// registry, leaving it empty (a poisoned registry stops none and leaves it as it was); then, with
// no registry lock held, for each engine in registry order under its process lock: applies the
// pending close of its own generation (a failure is ignored) and kills it. An engine whose process
// lock is poisoned is left running. Runs on the main thread at exit; never fails.
void stop_engines_at_exit(DiscussState& state);

}  // namespace scrivlane::engines
