// The inject family: the commands the page uses to answer the dictation bridge. Each row of the
// family's table is added through the one wrapper.
#pragma once

#include "base/error.h"
#include "ipc/command_table.h"

namespace scrivlane::bridge::commands {

base::Result<void> register_inject_commands(ipc::CommandTable& table);

}  // namespace scrivlane::bridge::commands
