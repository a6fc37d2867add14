/*
 * Works out where a document's sidecar folder lies and opens that folder, creating it when needed.
 * The name comes from text alone; the opening half trusts neither an existing entry nor its own
 * earlier check, and lets the final open decide.
 */
#include "files/sidecar.h"

#include <fcntl.h>

#include <cerrno>

#include <fmt/format.h>

#include "base/path.h"
#include "base/utf.h"

namespace scrivlane::files {

std::optional<std::string> sidecar_dir(std::string_view document_path) {
  auto name = base::path_file_name(document_path);
  if (!name) return std::nullopt;
  auto parent = base::path_parent(document_path);
  if (!parent) return std::nullopt;
  std::string folder = fmt::format("{}.rv", base::utf8_lossy(base::file_stem(*name)));
  return base::join_path(*parent, folder);
}

base::OsResult<platform::File> open_sidecar_dir(std::string_view folder) {
  // A relative folder such as "Book.rv" has an empty parent, so there is nothing to create above
  // it.
  if (auto parent = base::path_parent(folder); parent && !parent->empty()) {
    if (auto made = platform::create_folders(*parent); !made) return std::unexpected(std::move(made.error()));
  }
  if (auto made = platform::create_folder(folder); !made) {
    if (!made.error().is(EEXIST)) return std::unexpected(std::move(made.error()));
    // lstat describes the entry itself, so a link to a real folder is still seen as a link.
    auto info = platform::lstat_path(folder);
    if (!info) return std::unexpected(std::move(info.error()));
    if (info->is_symlink()) return base::os_fail(ELOOP);
    if (!info->is_dir()) return base::os_fail(EEXIST);
  }
  // A link put in its place meanwhile is not followed either (the open reports ENOTDIR for it).
  auto opened = platform::open_file(folder, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
  // ENOTDIR can mean a link or a plain file; a second look turns the link case into ELOOP, and
  // otherwise the open's own error is returned.
  if (!opened && opened.error().is(ENOTDIR)) {
    if (auto info = platform::lstat_path(folder); info && info->is_symlink()) return base::os_fail(ELOOP);
  }
  return opened;
}

}  // namespace scrivlane::files
