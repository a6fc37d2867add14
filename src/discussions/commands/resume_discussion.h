// v2_discussion_resume_discussion: an existing discussion of the open document attached to the
// asking pane, its running engine handed over or a new one started.
#pragma once

#include <string>
#include <string_view>

#include "discussions/commands/discussion_payloads.h"
#include "ipc/command_context.h"
#include "ipc/command_envelope.h"

namespace scrivlane::discussions::commands {

inline constexpr std::string_view kResumeDiscussionCommand = "v2_discussion_resume_discussion";

// The guards with the payload's pane and the resume admission under DocState (as for spawning).
// Without DocState, under the discussion's engine lock: a discussion this process deleted is
// "discussion was deleted". A running engine (still the registered one) must work for this
// document ("discussion belongs to another document") with no close pending ("discussion is
// closing"); it is handed to the pane (its owner and event owner), and the pane that had it is
// retired. Otherwise the record is taken into memory (live_discussion_handle), a discarded one
// reopened and saved, and an engine started: the Claude agent continues a stored session, every
// other engine (and one without a session) is recovered from the transcript; a failed start puts
// a reopened record back and saves it again. "discuss-resume" is noted. The outcome is registered
// for the pane; a refused registration, or a record the commands do not understand, stops the
// engine again.
ipc::CommandAnswer<std::string> v2_discussion_resume_discussion(
    const ipc::CommandContext& context, const ipc::V2CommandEnvelope<ResumeDiscussionPayload>& envelope);

}  // namespace scrivlane::discussions::commands
