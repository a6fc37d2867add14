// The lifecycle operation commands of the page, behind the one wrapper: transition, status,
// cancel, acknowledgement, takeover acknowledgement, and the authoritative state read.
//
// Each body fetches the states "registry", "coordinator" and "document", runs the caller guards
// (main window, a current "ui" caller, the application resource), compares the payload's client
// run with the caller's ("stale-client"), and hands over to the operations of
// operation_admission.h and operation_queries.h. The transition resolves the rescue folder
// quietly: without an application folder it runs with none.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json_reader.h"
#include "client/client_hello.h"
#include "ipc/command_context.h"
#include "ipc/command_envelope.h"
#include "ipc/command_table.h"
#include "lifecycle/transition_request.h"

namespace scrivlane::lifecycle {

inline constexpr std::string_view kTransitionCommand = "v2_lifecycle_transition";
inline constexpr std::string_view kTransitionStatusCommand = "v2_lifecycle_transition_status";
inline constexpr std::string_view kTransitionCancelCommand = "v2_lifecycle_transition_cancel";
inline constexpr std::string_view kTransitionAckCommand = "v2_lifecycle_transition_ack";
inline constexpr std::string_view kClientTakeoverAckCommand = "v2_lifecycle_client_takeover_ack";
inline constexpr std::string_view kGetAuthoritativeStateCommand = "v2_lifecycle_get_authoritative_state";

struct GetAuthoritativeStatePayload {};

// {} or [] only.
base::Result<GetAuthoritativeStatePayload> read_get_authoritative_state_payload(const base::Json& value);

ipc::CommandAnswer<std::string> v2_lifecycle_transition(const ipc::CommandContext& context,
                                                        const ipc::V2CommandEnvelope<TransitionPayload>& envelope);
ipc::CommandAnswer<std::string> v2_lifecycle_transition_status(
    const ipc::CommandContext& context, const ipc::V2CommandEnvelope<TransitionStatusPayload>& envelope);
ipc::CommandAnswer<std::string> v2_lifecycle_transition_cancel(
    const ipc::CommandContext& context, const ipc::V2CommandEnvelope<TransitionCancelPayload>& envelope);
ipc::CommandAnswer<std::string> v2_lifecycle_transition_ack(
    const ipc::CommandContext& context, const ipc::V2CommandEnvelope<TransitionAckPayload>& envelope);
ipc::CommandAnswer<std::string> v2_lifecycle_client_takeover_ack(
    const ipc::CommandContext& context, const ipc::V2CommandEnvelope<client::ClientTakeoverAckPayload>& envelope);
ipc::CommandAnswer<std::string> v2_lifecycle_get_authoritative_state(
    const ipc::CommandContext& context, const ipc::V2CommandEnvelope<GetAuthoritativeStatePayload>& envelope);

base::Result<void> register_lifecycle_commands(ipc::CommandTable& table);

}  // namespace scrivlane::lifecycle
