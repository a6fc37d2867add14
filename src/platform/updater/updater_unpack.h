// Unpacks an update archive (a gzip-compressed tar) into an empty folder, refusing anything that
// could reach outside it.
//
// Only regular files, folders, symbolic links and hard links are unpacked. An entry's path must be
// relative and free of ".."; no entry may be written through a link; a symbolic link's target must
// stay inside the folder (its leading ".." pieces climb at most to the folder, none follow later);
// a hard link must name a regular file unpacked before. Permissions keep only the file-mode bits
// (set-user-id, set-group-id and sticky bits cleared); owners and times are not restored. Every file
// and folder is flushed to disk before success is answered. The unpacked tree must hold the program
// "bin/scrivlane" and the install marker.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace scrivlane::platform {

// Unpacks `archive` into the existing empty folder `target`. Fails with a message naming the entry
// that was refused; what was unpacked before stays for the caller to remove.
base::Result<void> unpack_update_archive(std::string_view archive, const std::string& target);

}  // namespace scrivlane::platform
