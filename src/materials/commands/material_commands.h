// The material commands the page lists, reads, collects, edits and imports the open document's
// reference matter with; each body lives in its own file beside this one:
//
//   v2_material_list_materials          list_materials.h
//   v2_material_get_material            get_material.h
//   v2_material_collect_material        collect_material.h
//   v2_material_update_material_fields  update_material_fields.h
//   v2_material_reanchor_material       reanchor_material.h
//   v2_material_delete_material         delete_material.h
//   v2_material_import_file             import_file_command.h (async)
#pragma once

#include "base/error.h"
#include "ipc/command_table.h"

namespace scrivlane::materials::commands {

// Adds the commands of the table in material_commands.cpp through the one wrapper. Fails when a
// name is in the table already.
base::Result<void> register_material_commands(ipc::CommandTable& table);

}  // namespace scrivlane::materials::commands
