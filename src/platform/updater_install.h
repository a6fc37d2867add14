// Puts an update archive's tree in place of the install folder, whole or not at all.
//
// Beside the install folder "X" live the lock file ".X.update-lock" and, during an install, the
// staging folder ".X.update-staging". An install holds an exclusive flock on the lock file for its
// whole run, so installs of several processes follow one another. Under the lock it first removes a
// staging folder that a killed install left (its unpacked tree, or the old tree it had swapped out),
// unpacks the archive into a new staging folder, flushes it, swaps it with the install folder in one
// step (renameat2 with RENAME_EXCHANGE), flushes the parent folder and removes the old tree, now in
// the staging folder. A failure before the swap removes the staging folder and leaves the install
// folder as it was; at every moment one whole tree is the install folder.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace scrivlane::platform {

// The staging folder and the lock file of the install folder `install_folder`.
std::string update_staging_folder(const std::string& install_folder);
std::string update_lock_file(const std::string& install_folder);

// Installs the tree of the gzip-compressed tar `archive` (see updater_unpack.h for what it may
// hold) as `install_folder`, which must exist. Fails with a message of what went wrong.
base::Result<void> install_update_tree(std::string_view archive, const std::string& install_folder);

}  // namespace scrivlane::platform
