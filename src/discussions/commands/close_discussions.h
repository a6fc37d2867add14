// v2_discussion_close_discussion and v2_discussion_close_all_discussions: ending one pane, or every
// pane of the open document, without deciding anything about the discussions themselves.
#pragma once

#include <string>
#include <string_view>

#include "discussions/commands/discussion_payloads.h"
#include "ipc/command_context.h"
#include "ipc/command_envelope.h"

namespace scrivlane::discussions::commands {

inline constexpr std::string_view kCloseDiscussionCommand = "v2_discussion_close_discussion";
inline constexpr std::string_view kCloseAllDiscussionsCommand = "v2_discussion_close_all_discussions";

// The guards of enter_discussion_call with the payload's pane, and its admission on the discussion
// under DocState; then, without it, stop_discussion_engine for the pane as owner; the lease is
// released; a successful stop retires the pane and answers null, a failed one leaves the pane
// admitted and answers its text mapped by discussion_error_to_wire.
ipc::CommandAnswer<std::string> v2_discussion_close_discussion(
    const ipc::CommandContext& context, const ipc::V2CommandEnvelope<DiscussionPayload>& envelope);

// The guards without a pane; under DocState the session is sealed (wake_discussion_streams: stale
// for good, its panes closing, the idle ones retired); without it, waits for every pane of the
// session to settle and drain (blocking, no lock held), then tears the session's engines down
// (teardown_document_discussions). Null, or the teardown's text mapped.
ipc::CommandAnswer<std::string> v2_discussion_close_all_discussions(
    const ipc::CommandContext& context, const ipc::V2CommandEnvelope<ListDiscussionsPayload>& envelope);

}  // namespace scrivlane::discussions::commands
