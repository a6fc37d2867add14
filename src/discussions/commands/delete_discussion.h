// v2_discussion_delete_discussion: a discussion removed for good, from its pane or from anywhere
// else that names it.
#pragma once

#include <string>
#include <string_view>

#include "discussions/commands/discussion_payloads.h"
#include "ipc/command_context.h"
#include "ipc/command_envelope.h"

namespace scrivlane::discussions::commands {

inline constexpr std::string_view kDeleteDiscussionCommand = "v2_discussion_delete_discussion";

// The guards with the payload's pane and its exclusive admission under DocState (a pane that
// shows the discussion is bound, any other gets a claim); then, without DocState, under the
// discussion's engine lock: a running engine of this document must belong to the bound pane (any
// owner for a claim), else "discussion is owned by another pane" and nothing changes; the stop
// count raised; every stream of the discussion cut (a pending distill or discard dropped, never
// applied); the engine taken out of the registry and killed; under the io lock the tombstone set
// and the file removed ("rv:write-failed {text}" when that fails, the tombstone cleared again only
// when the file is still there). Then a claim is retired and the lease released; when the file went,
// or streams were cut, or an engine stopped, every pane of the session showing or claiming the
// discussion is retired and drained, and so is the stopped engine's own pane. Null or the text
// mapped by discussion_error_to_wire.
ipc::CommandAnswer<std::string> v2_discussion_delete_discussion(
    const ipc::CommandContext& context, const ipc::V2CommandEnvelope<DiscussionPayload>& envelope);

}  // namespace scrivlane::discussions::commands
