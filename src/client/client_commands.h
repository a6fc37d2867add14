// The commands of the client room: the client hello.
#pragma once

#include "ipc/command_table.h"

namespace scrivlane::client {

// Adds `v2_lifecycle_client_hello` (sync) through the one wrapper. Fails when a name is in the
// table already.
base::Result<void> register_client_commands(ipc::CommandTable& table);

}  // namespace scrivlane::client
