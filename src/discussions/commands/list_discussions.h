// v2_discussion_list_discussions: every discussion of the open document, the most recently saved
// first, each marked live when its engine runs for this document and session.
#pragma once

#include <string>
#include <string_view>

#include "discussions/commands/discussion_payloads.h"
#include "ipc/command_context.h"
#include "ipc/command_envelope.h"

namespace scrivlane::discussions::commands {

inline constexpr std::string_view kListDiscussionsCommand = "v2_discussion_list_discussions";

// The states "clients", "state", "discussions"; the guards of enter_discussion_call (no pane);
// then, without DocState: the live engines (a poisoned registry or process lock counts as none),
// the scan of the document's records, their summaries sorted by updatedAt (greatest first,
// stable), each through check_discussion_record (one failure fails the command), written as a
// compact array.
ipc::CommandAnswer<std::string> v2_discussion_list_discussions(
    const ipc::CommandContext& context, const ipc::V2CommandEnvelope<ListDiscussionsPayload>& envelope);

}  // namespace scrivlane::discussions::commands
