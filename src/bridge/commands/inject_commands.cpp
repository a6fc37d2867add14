/*
 * Binds the inject command names to handlers. Each row gives serve_command a payload type, the
 * reader that produces it and the function that consumes it, so these three have to match when a
 * row is added or changed.
 */
#include "bridge/commands/inject_commands.h"

#include <string_view>
#include <tuple>

#include "bridge/commands/claim_commands.h"
#include "bridge/commands/context_commands.h"
#include "ipc/command_wrapper.h"

namespace scrivlane::bridge::commands {

base::Result<void> register_inject_commands(ipc::CommandTable& table) {
  using ipc::CommandRuns;
  using ipc::serve_command;
  const std::tuple<std::string_view, CommandRuns, ipc::CommandHandler> commands[] = {
      {kInjectPublishContext, CommandRuns::Sync,
       serve_command<PublishContextPayload>(read_publish_context_payload, v2_inject_publish_context)},
      {kInjectClearContext, CommandRuns::Sync,
       serve_command<ClearContextPayload>(read_clear_context_payload, v2_inject_clear_context)},
      {kInjectClaimInject, CommandRuns::Sync,
       serve_command<ClaimInjectPayload>(read_claim_inject_payload, v2_inject_claim_inject)},
      {kInjectCompleteInject, CommandRuns::Sync,
       serve_command<CompleteInjectPayload>(read_complete_inject_payload, v2_inject_complete_inject)},
  };
  for (const auto& [name, runs, handler] : commands) {
    // The first row the table refuses ends the registration with its error; rows added before it
    // are not taken back here.
    if (auto ok = table.add(name, runs, handler); !ok) return ok;
  }
  return {};
}

}  // namespace scrivlane::bridge::commands
