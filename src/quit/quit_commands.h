// The quit commands of the page: acknowledging, withdrawing and completing a quit.
//
// Each call passes the caller guards (the "main" window and web view, the active client run, the
// application scope: "stale-client" or "invalid-resource" with the code alone), then, under the
// coordinator's lock, checks the client run and the scope again and takes its step. A watchdog
// is started or the exit requested only after every lock is released, before the answer is
// sent. Each answers a bare JSON boolean:
//   v2_lifecycle_quit_ack {generation n}: true when Requested {n} is now or was already
//     acknowledged (the first acknowledgement starts the 60 s watchdog); false otherwise.
//   v2_lifecycle_quit_cancel {generation n}: true when Requested {n} is now, or Cancelled {n}
//     was already, cancelled; false otherwise.
//   v2_lifecycle_quit_complete {authority}: true when the exit is now authorised and requested,
//     or was already authorised by the same authority; false otherwise. An emergency authority
//     completes EmergencyRequested {n}; a transition authority completes any acknowledged
//     Requested with a committed exit-normal operation that the caller may name (its own, or
//     one displaced into the takeover lease it holds; another is "stale-client"). An
//     acknowledged exit-normal operation no longer in the journal does not authorise the exit.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "ipc/command_context.h"
#include "ipc/command_envelope.h"
#include "ipc/command_table.h"
#include "quit/quit_payloads.h"

namespace scrivlane::quit {

inline constexpr std::string_view kQuitAckCommand = "v2_lifecycle_quit_ack";
inline constexpr std::string_view kQuitCancelCommand = "v2_lifecycle_quit_cancel";
inline constexpr std::string_view kQuitCompleteCommand = "v2_lifecycle_quit_complete";

ipc::CommandAnswer<std::string> v2_lifecycle_quit_ack(const ipc::CommandContext& context,
                                                      const ipc::V2CommandEnvelope<QuitGenerationPayload>& envelope);
ipc::CommandAnswer<std::string> v2_lifecycle_quit_cancel(const ipc::CommandContext& context,
                                                         const ipc::V2CommandEnvelope<QuitGenerationPayload>& envelope);
ipc::CommandAnswer<std::string> v2_lifecycle_quit_complete(const ipc::CommandContext& context,
                                                           const ipc::V2CommandEnvelope<QuitCompletePayload>& envelope);

// Adds the quit and platform commands of this room to `table`.
base::Result<void> register_quit_commands(ipc::CommandTable& table);

}  // namespace scrivlane::quit
