/*
 * Drops the owner's pending close and closes the gate under one hold of its lock.
 */
#include "engines/stream_gate.h"

#include "engines/pending_close.h"

namespace scrivlane::engines {

void StreamGate::close_and_clear_answer(LiveDiscussion& live, uint64_t owner_token) {
  auto gate = closed.lock();
  clear_pending_close(live, owner_token);
  *gate = true;
}

}  // namespace scrivlane::engines
