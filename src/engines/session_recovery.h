// Continuing a discussion on a fresh engine after the resumed engine session was lost.
#pragma once

#include <memory>
#include <optional>

#include "base/error.h"
#include "engines/engine_host.h"
#include "engines/engine_stream_end.h"
#include "engines/event_owner.h"
#include "engines/live_discussion.h"

namespace scrivlane::engines {

// Relaunches the engine of `live` without a session and replays the discussion to it as one
// recovery turn. The checks, in order, each failing with its text: the pane `origin` (when given
// and a pane registry is installed) admits the recovery ("the discussion pane is no longer
// current"; the admission is held until the end); the discussion's document is open as the same
// file and, with an origin, the same session ("state lock poisoned", "the document this discussion
// belongs to is no longer open"); with `context`, no stop and no exit since it was read ("the
// discussion was stopped before fallback"); not deleted ("the discussion was deleted before
// fallback"); no engine registered for it ("a replacement discussion process is already live", or
// the registry's text). Then a close request of the lost engine (or one already detached) is
// detached for the new engine; the record forgets its session and is saved; the system prompt is
// the persona followed by the recovery context of the anchor (empty when the document or the
// anchor is gone meanwhile); the engine is launched (its failure text answered) and sent the
// recovery turn: for the command-line engines the recovery prompt, for the API engines the
// closing request while a close is pending and the continue text otherwise. A failed send stops
// the new engine again and drops its close request. Until the turn is sent, every failure drops a
// detached close request again, so the discussion stays open.
// The caller holds the discussion's engine lock (which comes before the document state lock) and
// nothing else.
base::Result<void> recover_discussion_engine(const EngineHost& app, const std::shared_ptr<LiveDiscussion>& live,
                                             std::optional<V2OriginWire> origin,
                                             std::optional<RecoveryContext> context);

}  // namespace scrivlane::engines
