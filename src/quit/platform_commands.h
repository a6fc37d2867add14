// The platform family's commands: the clipboard read and the relaunch into an installed update.
#pragma once

#include "base/error.h"
#include "ipc/command_table.h"

namespace scrivlane::quit {

// Adds "v2_platform_read_clipboard" and "v2_platform_relaunch", both synchronous.
base::Result<void> register_platform_commands(ipc::CommandTable& table);

}  // namespace scrivlane::quit
