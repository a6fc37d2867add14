// Asking for a discussion's close from the distill and discard commands: the pending close that
// waits for an engine, and settling a close at once when no engine answers.
#pragma once

#include <string_view>

#include "base/error.h"
#include "discussions/pane_registry.h"
#include "engines/discuss_state.h"
#include "engines/live_discussion.h"

namespace scrivlane::discussions {

// Under the close lock ("discussion close lock poisoned"): "discussion is closing" when a close is
// pending; otherwise records {outcome, origin, unbound}, which the next engine launched for the
// discussion binds to itself.
base::Result<void> mark_discussion_closing(engines::LiveDiscussion& live, std::string_view outcome,
                                           const PaneKey& origin);

// Under the close lock ("discussion close lock poisoned"): drops the pending close, whatever it
// holds, and records `outcome` at once (apply_close_outcome: state and closed_at, saved; a failed
// save puts them back and is the answer).
base::Result<void> clear_discussion_closing(engines::LiveDiscussion& live, std::string_view outcome);

// Sends the closing request to the engine registered for `id` (none: "rv:discussion-engine-stopped";
// the registry's and the process lock's poison texts; the send's own failure). The engine lock of
// the discussion keeps other engines out, not the end of this one: when anything fails, the engine
// started for the close (of generation `launched_token`) is finished (finish_engine_exit), so that
// no engine is left running without its close being asked for, and the failure is the answer.
base::Result<void> request_closing_summary(engines::DiscussState& state, std::string_view id, uint64_t launched_token);

}  // namespace scrivlane::discussions
