// Applying, flushing, clearing and detaching the pending close of a discussion.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "base/error.h"
#include "engines/live_discussion.h"
#include "engines/stream_gate.h"

namespace scrivlane::engines {

// Records `outcome` in the discussion: under the discussion lock ("discussion lock poisoned")
// sets "state" to it and "closed_at" to now, then persists the record (persist_discussion). When
// the persist fails, the previous "state" and "closed_at" are put back (unless the lock was
// poisoned meanwhile) and the persist's error is the answer.
base::Result<void> apply_close_outcome(LiveDiscussion& live, std::string_view outcome);

// Under `gate` ("discussion stream gate poisoned") and then the close lock ("discussion close lock
// poisoned"): when the pending close belongs to `owner_token`, takes it, closes the gate and
// applies it (apply_close_outcome). A failed application puts the request back unchanged (the gate
// stays closed), calls `record_failure` while both locks are still held (when given; it may take
// the deferred-closes lock and nothing else) and answers the error. No pending close, or one of
// another generation: success, nothing changed.
base::Result<void> flush_pending_close(LiveDiscussion& live, uint64_t owner_token, StreamGate& gate,
                                       const std::function<void()>& record_failure = {});

// Under the close lock: drops the pending close when it belongs to `owner_token`. A poisoned close
// lock does nothing.
void clear_pending_close(LiveDiscussion& live, uint64_t owner_token);

// Under the close lock, for an engine relaunched after its session was lost: no pending close
// answers false; one already detached answers true; with `has_token` and a request of
// `owner_token`, detaches it and answers true; otherwise false. A poisoned close lock answers
// false.
bool detach_pending_close(LiveDiscussion& live, bool has_token, uint64_t owner_token);

}  // namespace scrivlane::engines
