#include "materials/commands/material_commands.h"

#include <string_view>
#include <utility>

#include "materials/commands/import_file_command.h"

namespace scrivlane::materials::commands {

base::Result<void> register_material_commands(ipc::CommandTable& table) {
  using ipc::CommandRuns;
  const struct {
    std::string_view name;
    CommandRuns runs;
    ipc::CommandHandler handler;
  } commands[] = {
      {kImportFileCommand, CommandRuns::Async, import_file_command_task()},
  };
  for (const auto& c : commands) {
    if (auto ok = table.add(c.name, c.runs, c.handler); !ok) return ok;
  }
  return {};
}

}  // namespace scrivlane::materials::commands
