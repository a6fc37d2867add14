// v2_discussion_send_turn: one message of the writer delivered to the running engine of the pane's
// discussion, then recorded.
#pragma once

#include <string>
#include <string_view>

#include "discussions/commands/discussion_payloads.h"
#include "discussions/pane_registry.h"
#include "engines/discuss_state.h"
#include "ipc/command_context.h"
#include "ipc/command_envelope.h"

namespace scrivlane::discussions::commands {

inline constexpr std::string_view kSendTurnCommand = "v2_discussion_send_turn";

// The guards with the payload's pane and its admission on the discussion under DocState; then,
// without it, under the engine's process lock: the engine registered for the discussion (still the
// current one, launched by this pane, no close pending) is sent the text as a writer turn. Any of
// these missing, or a poisoned lock on the way, or a failed write, answers
// {"delivery":"not-sent","persistError":null} and records nothing. A delivered text is appended to
// the live record as a user turn (unless its lock is poisoned) and the record saved; the reply is
// {"delivery":"sent","persistError": the save's error mapped by discussion_error_to_wire, or null}.
// The message is written before it is recorded: what the engine never got is never recorded.
// The reply's JSON text once the pane `pane` was admitted.
std::string send_turn_reply(engines::DiscussState& state, const SendTurnPayload& payload, const PaneKey& pane);

ipc::CommandAnswer<std::string> v2_discussion_send_turn(const ipc::CommandContext& context,
                                                        const ipc::V2CommandEnvelope<SendTurnPayload>& envelope);

}  // namespace scrivlane::discussions::commands
