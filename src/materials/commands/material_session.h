// The frame every material command runs in, after it fetched its managed states ("state" first):
// the document-session frame of mutation/session_command.h (the caller guards, then under the
// `DocState` lock: the poisoned lock, no open document, a transition answered "operation-capacity"
// with the detail "rv:transition-in-progress", the client and scope again, the session), then its
// body with the lock held. A body's failure is a material error text, answered through
// map_material_error.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "base/error.h"
#include "ipc/command_context.h"
#include "ipc/command_envelope.h"
#include "store/doc_state.h"

namespace scrivlane::materials::commands {

// What a material body answers: its compact JSON reply, or a material error text.
using MaterialReply = base::Result<std::string>;

// Runs `body` on the open document of `session` inside the frame above; `doc_state` is the
// command's "state".
ipc::CommandAnswer<std::string> run_material_command(const ipc::CommandContext& context, store::DocState& doc_state,
                                                     const ipc::CallerScope& caller, uint64_t session,
                                                     const std::function<MaterialReply(store::OpenDocument&)>& body);

}  // namespace scrivlane::materials::commands
