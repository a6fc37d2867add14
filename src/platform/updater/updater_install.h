// Puts an update archive's tree in place of the install folder, whole or not at all.
//
// Beside the install folder "X" live the lock file ".X.update-lock" and, during an install, the
// staging folder ".X.update-staging". An install holds an exclusive flock on the lock file for its
// whole run, so installs of several processes follow one another. Under the lock it first removes a
// staging folder that a killed install left (its unpacked tree, or the old tree it had swapped out),
// unpacks the archive into a new staging folder, flushes it, checks that the unpacked tree records
// the version the release announced, swaps it with the install folder in one step (renameat2 with
// RENAME_EXCHANGE), flushes the parent folder and removes the old tree, now in the staging folder.
// A failure before the swap removes the staging folder and leaves the install folder as it was; at
// every moment one whole tree is the install folder.
//
// A tree records its version in its install marker (kInstallMarker, written by the build): the
// marker's text, less one final line feed, is the version. The signature covers the archive only,
// so without this check an older signed archive would install under a newer announced version.
//
// The lock, the unpack's opens, writes and flushes, the swap and the parent's flush go through the
// durable-file primitives (durable_file.h), so a fault plan reaches every step; only the removal of
// a staging folder (which never touches the install folder) does not.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace scrivlane::platform {

// The staging folder and the lock file of the install folder `install_folder`.
std::string update_staging_folder(const std::string& install_folder);
std::string update_lock_file(const std::string& install_folder);

// Installs the tree of the gzip-compressed tar `archive` (see updater_unpack.h for what it may
// hold) as `install_folder`, which must exist, when the tree records `version`. Fails with a
// message of what went wrong; a tree of another version fails with "the archive's tree is version
// {recorded}, not the announced {version}" ("records no version" for an empty marker).
base::Result<void> install_update_tree(std::string_view archive, const std::string& install_folder,
                                       std::string_view version);

}  // namespace scrivlane::platform
