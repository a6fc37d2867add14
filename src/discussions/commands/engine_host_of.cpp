/*
 * Builds the host on each call with a new event emitter, while the two states are looked up among
 * those the application already manages.
 */
#include "discussions/commands/engine_host_of.h"

#include <memory>

#include "ipc/shell_event_emitter.h"
#include "store/doc_state.h"

namespace scrivlane::discussions::commands {

engines::EngineHost engine_host_of(const ipc::CommandContext& context) {
  return engines::EngineHost{std::make_shared<ipc::ShellEventEmitter>(context.app),
                             context.app.states().try_get<engines::DiscussState>(),
                             context.app.states().try_get<store::DocState>()};
}

}  // namespace scrivlane::discussions::commands
