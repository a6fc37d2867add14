// The update family: the page asks whether a newer release exists, installs it, and asks in which
// state the install task is.
//
//   v2_update_check_update    (asynchronous) the release check (update/release_check.h);
//   v2_update_get_status      the install task's state, read under the state lock;
//   v2_update_install_update  (asynchronous) claims or joins the install task and answers when it
//                             has ended.
// Every command requires the main window, a current "ui" caller and the application resource,
// and repeats the client-run and resource checks under the coordinator's lock. Each uses the
// managed states "registry" (BootstrapClientRegistry) and "coordinator" (UpdateTaskCoordinator).
#pragma once

#include <string_view>

#include "base/error.h"
#include "ipc/command_table.h"

namespace scrivlane::update::commands {

inline constexpr std::string_view kUpdateCheckUpdate = "v2_update_check_update";
inline constexpr std::string_view kUpdateGetStatus = "v2_update_get_status";
inline constexpr std::string_view kUpdateInstallUpdate = "v2_update_install_update";

base::Result<void> register_update_commands(ipc::CommandTable& table);

}  // namespace scrivlane::update::commands
