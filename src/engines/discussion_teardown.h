// Ending the discussions and engines of a document session that leaves.
#pragma once

#include <cstdint>
#include <functional>

#include "base/error.h"
#include "engines/discuss_state.h"

namespace scrivlane::engines {

// Tears down the discussions of document session `session`, whose panes were sealed and drained
// first:
// 1. for every live stream binding of every discussion runtime whose event owner is a pane of
//    `session`, applies the pending close of the binding's generation; a failed application is
//    put back and recorded among the deferred closes of the session;
// 2. retries every deferred close of the session, removing each one applied (and the session's
//    table once empty);
// 3. takes every engine launched by a pane of `session` out of the registry (identity checked) and
//    then, for each in that order, under its process lock, applies its pending close and kills
//    it. A poisoned process lock skips the flush, never the kill.
// Answers the first error met, later ones dropped. A poisoned registry or process lock found
// while taking the engines ends that step with "discussion registry poisoned" or "discussion
// process lock poisoned" (dropping any kept error); the engines taken until then are still
// stopped before the answer, and the others stay registered and running. A poisoned event owner
// is kept as "discussion event owner lock poisoned"; a binding whose gate or close lock is
// poisoned is passed over.
// Takes no discussion's engine lock. Runs on an effect worker or a command thread; holds no
// lock across the whole operation.
base::Result<void> teardown_document_discussions(DiscussState& state, uint64_t session);

namespace testing {
// As teardown_document_discussions, with `between` called after the session's engines were taken
// out of the registry and before they are stopped (a test poisons a process lock there).
base::Result<void> teardown_document_discussions_with_pause(DiscussState& state, uint64_t session,
                                                            const std::function<void()>& between);
}  // namespace testing

}  // namespace scrivlane::engines
