// v2_discussion_stop_turn: the turn an engine is streaming halted, the pane told, the engine
// stopped.
#pragma once

#include <string>
#include <string_view>

#include "discussions/commands/discussion_payloads.h"
#include "ipc/command_context.h"
#include "ipc/command_envelope.h"

namespace scrivlane::discussions::commands {

inline constexpr std::string_view kStopTurnCommand = "v2_discussion_stop_turn";

// The guards with the payload's pane and its admission on the discussion under DocState; then,
// without it, under the discussion's engine lock and the engine's process lock: no registered
// (or current) engine answers {"halted":false,"haltedEventSeq":null}; an engine of another
// document or pane "discussion is owned by another pane"; a pending close "discussion is
// closing". Under the stream gate: an engine already halted, or with no turn in flight, is left
// running (not halted); otherwise the "halted" event {"id", "kind", "reason":"stopped",
// "silentSeconds"} of the turn under way (committed revision + 1, saturating) goes to the event
// owner, the gate is closed and the watch closed; the engine leaves the registry and is killed and
// reaped. Reply {"halted":true,"haltedEventSeq": the event's number or null}.
ipc::CommandAnswer<std::string> v2_discussion_stop_turn(const ipc::CommandContext& context,
                                                        const ipc::V2CommandEnvelope<DiscussionPayload>& envelope);

}  // namespace scrivlane::discussions::commands
