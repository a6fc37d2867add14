// v2_discussion_spawn_discussion: a new discussion of one section of the open document, with its
// engine started for the asking pane.
#pragma once

#include <string>
#include <string_view>

#include "discussions/commands/discussion_payloads.h"
#include "ipc/command_context.h"
#include "ipc/command_envelope.h"

namespace scrivlane::discussions::commands {

inline constexpr std::string_view kSpawnDiscussionCommand = "v2_discussion_spawn_discussion";

// The guards with the payload's pane; under DocState the spawn admission of the pane with the
// request key (a refusal is the reply; a repeat joins or replays the first request), the anchor
// looked up ("unknown node {anchor}") and the context built: passage_context, and for
// "reverse-outline" the compiled subtree of the anchor (the whole document for "root"). Without
// DocState: the agent settings choose engine, model and effort; a custom mode reads its mode file
// (read_custom_mode); the record is made (a new ULID, state "open") and held live; under the
// discussion's engine lock the engine is launched for the pane (its failure leaves no file), the
// record saved (a failure finishes the engine), "discuss-spawn" noted in the journal. The outcome
// is registered for the pane; a summary the registry refuses (the session or pane gone meanwhile)
// stops the engine just started, keeping the file. Replies the registry's answer.
ipc::CommandAnswer<std::string> v2_discussion_spawn_discussion(
    const ipc::CommandContext& context, const ipc::V2CommandEnvelope<SpawnDiscussionPayload>& envelope);

}  // namespace scrivlane::discussions::commands
