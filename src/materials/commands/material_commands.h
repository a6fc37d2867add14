// The material family's commands: the reference matter (quotes, links, imported files) kept
// beside the open document, each record anchored to one of its sections.
//
//   v2_material_import_file   a file from the user's disk copied in as a material (async)
#pragma once

#include "base/error.h"
#include "ipc/command_table.h"

namespace scrivlane::materials::commands {

// Adds the family's commands to `table`. Fails when a name is in the table already.
base::Result<void> register_material_commands(ipc::CommandTable& table);

}  // namespace scrivlane::materials::commands
