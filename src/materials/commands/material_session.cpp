/*
 * Adapts a material body to the document-session frame: the frame does the guarding and locking,
 * and the body's error text is mapped to a command error on the way out.
 */
#include "materials/commands/material_session.h"

#include <utility>

#include "materials/material_error.h"
#include "mutation/session_command.h"

namespace scrivlane::materials::commands {

ipc::CommandAnswer<std::string> run_material_command(const ipc::CommandContext& context, store::DocState& doc_state,
                                                     const ipc::CallerScope& caller, uint64_t session,
                                                     const std::function<MaterialReply(store::OpenDocument&)>& body) {
  mutation::SessionCommand command;
  command.transition = mutation::TransitionCheck::RefuseWithDetail;
  command.body = [&body](store::DocumentSlot& slot) -> mutation::BodyReply {
    // Dereferencing the slot relies on the frame having already refused an empty one.
    MaterialReply reply = body(*slot.open());
    if (!reply) return std::unexpected(map_material_error(reply.error().text()));
    return std::move(*reply);
  };
  return mutation::run_session_command(context, doc_state, caller, session, command);
}

}  // namespace scrivlane::materials::commands
