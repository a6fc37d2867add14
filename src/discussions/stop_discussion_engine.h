// Stopping the running engine of one discussion on behalf of a pane that may stop it.
#pragma once

#include <functional>
#include <optional>
#include <string_view>

#include "base/error.h"
#include "discussions/pane_registry.h"
#include "engines/discuss_state.h"

namespace scrivlane::discussions {

// For a valid `id` (an invalid one: success, nothing done), under the engine lock of the
// discussion's runtime ("discussion engine lock poisoned"): takes the engine out of the registry
// when it belongs to `owner` (take_engine_if_owned; its failures are answered, nothing stopped).
// Without an engine, raises the runtime's stop count when the record file exists. With one, under
// its process lock: applies a close waiting for its turn, without a summary (flush_pending_close),
// then kills and reaps the child; the flush's failure is answered after the kill. An engine whose
// process lock was poisoned after it left the registry is killed all the same, its pending close
// left alone: nothing else would stop it. Errors besides those: "document has no parent
// directory", the flush's texts. The caller holds neither DocState nor the pane registry.
base::Result<void> stop_discussion_engine(engines::DiscussState& state, std::string_view document_path,
                                          std::string_view id, const std::optional<PaneKey>& owner);

// Runs `hook` (none: nothing) with the taken engine after it left the registry and before its
// process lock is taken again, so that a test can poison that lock. Answers the hook it replaces.
std::function<void(engines::EngineProcess&)> set_engine_stop_hook_for_testing(
    std::function<void(engines::EngineProcess&)> hook);

}  // namespace scrivlane::discussions
