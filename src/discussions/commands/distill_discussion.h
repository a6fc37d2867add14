// v2_discussion_distill_discussion and v2_discussion_discard_discussion: a discussion ended from
// its pane as "distilled" or "discarded", after its engine was asked for an archive summary.
#pragma once

#include <string>
#include <string_view>

#include "discussions/commands/discussion_payloads.h"
#include "ipc/command_context.h"
#include "ipc/command_envelope.h"

namespace scrivlane::discussions::commands {

inline constexpr std::string_view kDistillDiscussionCommand = "v2_discussion_distill_discussion";
inline constexpr std::string_view kDiscardDiscussionCommand = "v2_discussion_discard_discussion";

// The shared body, with `outcome` "distilled" or "discarded": the guards with the payload's pane
// and its admission under DocState; then, under the discussion's engine lock (a discussion this
// process deleted: "discussion was deleted"):
//   - with a running engine of this pane ("discussion is owned by another pane" else; a close
//     already pending "discussion is closing"): a close bound to it is recorded and the closing
//     request sent (a failed send withdraws it and is the answer);
//   - without one: the record is taken into memory and its close marked pending; an engine is
//     reached for it (the stored session continued, or the transcript replayed when there is none
//     but turns), which binds the close and is sent the closing request; when none can be reached
//     the close is settled at once, without a summary, and "v2-discussion-closed" sent to the pane.
// The engine completes the close when it answers. Null, or the text mapped by
// discussion_error_to_wire.
ipc::CommandAnswer<std::string> run_discussion_command(const ipc::CommandContext& context,
                                                       const ipc::V2CommandEnvelope<DiscussionPayload>& envelope,
                                                       std::string_view outcome);

ipc::CommandAnswer<std::string> v2_discussion_distill_discussion(
    const ipc::CommandContext& context, const ipc::V2CommandEnvelope<DiscussionPayload>& envelope);
ipc::CommandAnswer<std::string> v2_discussion_discard_discussion(
    const ipc::CommandContext& context, const ipc::V2CommandEnvelope<DiscussionPayload>& envelope);

}  // namespace scrivlane::discussions::commands
