/*
 * Replaces a record file through a staging file, and creates the folders such records lie in. Each
 * step of the write returns at its first error, and the rename comes last of those that can fail,
 * so until then the target keeps its old content.
 */
#include "files/durable_write.h"

#include <fcntl.h>

#include <cerrno>
#include <string>

#include "base/path.h"
#include "platform/durable_file.h"

namespace scrivlane::files {

base::OsResult<void> write_file_durably(std::string_view target, std::string_view staging, std::string_view bytes) {
  auto file = platform::open_regular_file(staging, O_WRONLY | O_CREAT | O_TRUNC, 0666);
  if (!file) return std::unexpected(std::move(file.error()));

  // A record the user restricted keeps its bits. Only a regular file at the target itself counts:
  // the rename replaces whatever stands there, so a link's destination tells nothing.
  if (auto info = platform::lstat_path(target); info && info->is_regular()) {
    if (auto chmod = platform::set_permissions(*file, info->permissions()); !chmod) {
      return std::unexpected(std::move(chmod.error()));
    }
  }

  if (auto written = platform::write_all(*file, bytes); !written) return std::unexpected(std::move(written.error()));
  // The flush must precede the rename; otherwise a crash could leave the target's name on a file
  // whose bytes never reached the device.
  if (auto synced = platform::sync_file(*file); !synced) return std::unexpected(std::move(synced.error()));
  if (auto closed = file->close(); !closed) return std::unexpected(std::move(closed.error()));
  if (auto renamed = platform::rename_path(staging, target); !renamed) {
    return std::unexpected(std::move(renamed.error()));
  }
  // A bare name such as "a.json" has an empty parent, which means the working folder.
  if (auto parent = base::path_parent(target)) (void)platform::sync_folder(parent->empty() ? "." : *parent);
  return {};
}

base::OsResult<void> create_record_folder(std::string_view folder) {
  // A path that cannot be examined, such as one not created yet, passes here and is left to
  // create_folders.
  auto refuse_link = [](std::string_view path) -> base::OsResult<void> {
    if (auto info = platform::lstat_path(path); info && info->is_symlink()) return base::os_fail(ELOOP);
    return {};
  };
  // For "a/b/materials" this looks at "a/b", then at the folder itself.
  if (auto parent = base::path_parent(folder); parent && !parent->empty()) {
    if (auto ok = refuse_link(*parent); !ok) return ok;
  }
  if (auto ok = refuse_link(folder); !ok) return ok;
  return platform::create_folders(folder);
}

}  // namespace scrivlane::files
