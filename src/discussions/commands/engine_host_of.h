// The application as the engines use it, taken from a command's context.
#pragma once

#include "engines/engine_host.h"
#include "ipc/command_context.h"

namespace scrivlane::discussions::commands {

// The shell's event emitter, and the managed "discussions" and "state" states as shared
// references (null when not managed), so that an engine's threads keep them alive.
engines::EngineHost engine_host_of(const ipc::CommandContext& context);

}  // namespace scrivlane::discussions::commands
