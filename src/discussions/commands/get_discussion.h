// v2_discussion_get_discussion: the whole record of one discussion of the open document, with its
// committed turn revision.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "discussions/commands/discussion_payloads.h"
#include "discussions/pane_registry.h"
#include "engines/discuss_state.h"
#include "ipc/command_context.h"
#include "ipc/command_envelope.h"

namespace scrivlane::discussions::commands {

inline constexpr std::string_view kGetDiscussionCommand = "v2_discussion_get_discussion";

// The states "clients", "panes", "state", "discussions"; the guards of enter_discussion_call with
// the payload's pane, then its admission on the discussion under DocState (the lease held until
// the reply is built). The record comes from the engine registered for the id when it runs for
// this document and pane (another document or pane: "stale-pane"), else from the live record
// still held for the file (unless deleted by this process), else from the file, raising the
// file's committed turn revision to its count of assistant turns. A record whose mode, state or a
// turn's role is not known (a user turn may not carry the error flag) is {"invalid-target",
// "discussion contains an unsupported mode, state, or turn role"}. The reply is the record's
// members, compact, and "committedTurnRevision". Texts map by discussion_error_to_wire.
// The reply once the pane was admitted, for the pane `pane` of the document `source`.
std::expected<std::string, ipc::V2CommandError> get_discussion_reply(engines::DiscussState& state, std::string_view id,
                                                                     std::string_view source, const PaneKey& pane);

ipc::CommandAnswer<std::string> v2_discussion_get_discussion(const ipc::CommandContext& context,
                                                             const ipc::V2CommandEnvelope<DiscussionPayload>& envelope);

}  // namespace scrivlane::discussions::commands
