// v2_discussion_reanchor_discussion: a discussion moved to another section of the open document.
#pragma once

#include <string>
#include <string_view>

#include "discussions/commands/discussion_payloads.h"
#include "ipc/command_context.h"
#include "ipc/command_envelope.h"

namespace scrivlane::discussions::commands {

inline constexpr std::string_view kReanchorDiscussionCommand = "v2_discussion_reanchor_discussion";

// The guards with the payload's pane; under DocState the new anchor must be a node of the open
// document ({"invalid-target", "the anchor node no longer exists"}, nothing admitted), its title
// trimmed of white space, then the exclusive admission. Without DocState: with a running engine of
// the discussion (checked under its process lock, held to the end of the save) that works for this
// document and the bound pane (any owner for a claim; else "discussion is owned by another pane"),
// its in-memory record gets the anchor and title and is saved (a failed save puts them back); with
// none, the record is rewritten under the io lock (rewrite_discussion_anchor). A successful write
// notes "discuss-reanchor" in the journal. The summary passes check_discussion_record; a claim is
// retired. Replies the summary or the error (texts mapped by discussion_error_to_wire).
ipc::CommandAnswer<std::string> v2_discussion_reanchor_discussion(
    const ipc::CommandContext& context, const ipc::V2CommandEnvelope<ReanchorDiscussionPayload>& envelope);

}  // namespace scrivlane::discussions::commands
