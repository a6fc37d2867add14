/*
 * Pairs each payload reader with its handler for the clipboard read and the relaunch, and enters
 * both in the command table.
 */
#include "quit/platform_commands.h"

#include "ipc/command_wrapper.h"
#include "ipc/platform_payloads.h"
#include "quit/read_clipboard.h"
#include "quit/relaunch.h"

namespace scrivlane::quit {

base::Result<void> register_platform_commands(ipc::CommandTable& table) {
  using ipc::CommandRuns;
  using ipc::serve_command;
  // Registration stops at the first failure, so a refused clipboard entry leaves the relaunch
  // unregistered too.
  if (auto ok = table.add(kReadClipboardCommand, CommandRuns::Sync,
                          serve_command(ipc::read_read_clipboard_payload, v2_platform_read_clipboard));
      !ok) {
    return ok;
  }
  return table.add(kRelaunchCommand, CommandRuns::Sync,
                   serve_command(ipc::read_relaunch_payload, v2_platform_relaunch));
}

}  // namespace scrivlane::quit
