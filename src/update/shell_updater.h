// The install task's builder over the shell's own updater: the shell's updater settings, the
// running version and the running program's path.
#pragma once

#include <memory>

#include "platform/shell/shell.h"
#include "platform/updater/updater_builder.h"
#include "update/update_installer.h"

namespace scrivlane::update {

std::unique_ptr<UpdateInstallerBuilder> shell_updater_builder(platform::Shell& app);

// The same over the shell's updater set up with `options` (tests give their own endpoint, key,
// program and trust anchor).
std::unique_ptr<UpdateInstallerBuilder> shell_updater_builder(platform::UpdaterOptions options);

}  // namespace scrivlane::update
