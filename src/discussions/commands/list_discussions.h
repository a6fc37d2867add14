// v2_discussion_list_discussions: every discussion of the open document, the most recently saved
// first, each marked live when its engine runs for this document and session.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "discussions/commands/discussion_payloads.h"
#include "engines/discuss_state.h"
#include "ipc/command_context.h"
#include "ipc/command_envelope.h"

namespace scrivlane::discussions::commands {

inline constexpr std::string_view kListDiscussionsCommand = "v2_discussion_list_discussions";

// The states "clients", "state", "discussions"; the guards of enter_discussion_call (no pane);
// then, without DocState: the live engines (a poisoned registry or process lock counts as none),
// the scan of the document's records, their summaries sorted by updatedAt (greatest first,
// stable), each through check_discussion_record (one failure fails the command), written as a
// compact array.
// The list's work once the guards passed, for the document `source` of `session`: the records are
// read on several threads when there are many, each holding one record at a time.
std::expected<std::string, ipc::V2CommandError> list_discussions_reply(engines::EngineRegistry& registry,
                                                                       std::string_view source, uint64_t session);

ipc::CommandAnswer<std::string> v2_discussion_list_discussions(
    const ipc::CommandContext& context, const ipc::V2CommandEnvelope<ListDiscussionsPayload>& envelope);

}  // namespace scrivlane::discussions::commands
