// The discussion family's commands in the command table.
#pragma once

#include "base/error.h"
#include "ipc/command_table.h"

namespace scrivlane::discussions::commands {

// Adds the twelve discussion commands, each synchronous, through the one wrapper.
base::Result<void> register_discussion_commands(ipc::CommandTable& table);

}  // namespace scrivlane::discussions::commands
