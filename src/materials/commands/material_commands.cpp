/*
 * Registers the material commands in the shared command table. Each row pairs a command's payload
 * reader with its body through serve_command, which makes the one handler the table stores; the
 * file import brings its own asynchronous task instead. After registration the table is what leads
 * a call by name to its handler.
 */
#include "materials/commands/material_commands.h"

#include "ipc/command_wrapper.h"
#include "materials/commands/collect_material.h"
#include "materials/commands/delete_material.h"
#include "materials/commands/get_material.h"
#include "materials/commands/import_file_command.h"
#include "materials/commands/list_materials.h"
#include "materials/commands/reanchor_material.h"
#include "materials/commands/update_material_fields.h"

namespace scrivlane::materials::commands {

base::Result<void> register_material_commands(ipc::CommandTable& table) {
  using ipc::CommandRuns;
  using ipc::serve_command;
  // A new command needs a row here, and one in kCommands of material_session_test.cpp so that its
  // guards are tested.
  const struct {
    std::string_view name;
    CommandRuns runs;
    ipc::CommandHandler handler;
  } commands[] = {
      {"v2_material_list_materials", CommandRuns::Sync,
       serve_command(read_list_materials_payload, v2_material_list_materials)},
      {"v2_material_get_material", CommandRuns::Sync,
       serve_command(read_get_material_payload, v2_material_get_material)},
      {"v2_material_collect_material", CommandRuns::Sync,
       serve_command(read_collect_material_payload, v2_material_collect_material)},
      {"v2_material_update_material_fields", CommandRuns::Sync,
       serve_command(read_update_material_fields_payload, v2_material_update_material_fields)},
      {"v2_material_reanchor_material", CommandRuns::Sync,
       serve_command(read_reanchor_material_payload, v2_material_reanchor_material)},
      {"v2_material_delete_material", CommandRuns::Sync,
       serve_command(read_delete_material_payload, v2_material_delete_material)},
      {kImportFileCommand, CommandRuns::Async, import_file_command_task()},
  };
  for (const auto& command : commands) {
    // Stops at the first name the table refuses and passes that error on; rows added before it
    // stay in the table.
    if (auto ok = table.add(command.name, command.runs, command.handler); !ok) return ok;
  }
  return {};
}

}  // namespace scrivlane::materials::commands
