// The operations that end an engine's stream: stopping the engine of one generation, settling a
// close request the ended engine can no longer answer, the tombstone test and the release of the
// engine's stream binding.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "engines/discuss_state.h"
#include "engines/event_owner.h"
#include "engines/live_discussion.h"
#include "engines/stream_gate.h"

namespace scrivlane::engines {

// What a turn runner read when it started, for the recovery of a lost session: the ended
// engine's generation, the discussion's stop count and the stop epoch.
struct RecoveryContext {
  uint64_t owner_token = 0;
  uint64_t stop_count = 0;
  uint64_t stop_epoch = 0;
};

// Stops the engine registered for `id` when, and only when, it is of generation `owner_token`:
// takes it out of the registry (when it still maps to this very record), then under its process
// lock drops its pending close and closes its stream gate (close_and_clear_answer) and kills it.
// A poisoned registry or process lock ends the work there. Never holds the registry lock and the
// process lock at once.
void finish_engine_exit(DiscussState& state, std::string_view id, uint64_t owner_token);

// Settles the close request an ended engine of generation `owner_token` can no longer answer.
// When its event owner's pane belongs to a document session whose discussions are being closed
// (the pane registry says it is stale), the pending close of this generation is applied under
// `gate` and the close lock, the gate closed; a failed application is put back and kept among
// the deferred closes of that session. Otherwise (no owner, no pane registry, a live session) the
// request is dropped and the discussion keeps its state. A poisoned gate or close lock settles
// nothing.
void close_stream_bindings(DiscussState& state, const std::shared_ptr<LiveDiscussion>& live, uint64_t owner_token,
                           const std::shared_ptr<StreamGate>& gate, EventOwner& owner);

// Whether this process deleted the discussion file `path` and it has not reappeared, read under
// the runtime's io lock; a poisoned io lock answers false.
bool is_discussion_deleted(std::string_view path);

// Removes the stream binding of `owner_token` from the runtime of `path` (a poisoned stream
// registry keeps it).
void release_discussion_binding(std::string_view path, uint64_t owner_token);

// Releases the binding when dropped, also while the holder unwinds.
class BindingReleaseGuard {
 public:
  BindingReleaseGuard(std::string path, uint64_t owner_token) : path_(std::move(path)), owner_token_(owner_token) {}
  BindingReleaseGuard(const BindingReleaseGuard&) = delete;
  BindingReleaseGuard& operator=(const BindingReleaseGuard&) = delete;
  ~BindingReleaseGuard() { release_discussion_binding(path_, owner_token_); }

 private:
  std::string path_;
  uint64_t owner_token_;
};

}  // namespace scrivlane::engines
