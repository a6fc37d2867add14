// The install task's builder over the shell's own updater: the shell's updater settings, the
// running version and the running program's path.
#pragma once

#include <memory>

#include "platform/shell.h"
#include "update/update_installer.h"

namespace scrivlane::update {

std::unique_ptr<UpdateInstallerBuilder> shell_updater_builder(platform::Shell& app);

}  // namespace scrivlane::update
