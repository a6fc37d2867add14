// Asking for a discussion's close from the distill and discard commands: the pending close that
// waits for an engine, and settling a close at once when no engine answers.
#pragma once

#include <string_view>

#include "base/error.h"
#include "discussions/pane_registry.h"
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

}  // namespace scrivlane::discussions
