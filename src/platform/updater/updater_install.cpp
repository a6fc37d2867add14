#include "platform/updater/updater_install.h"

#include <fcntl.h>

#include <filesystem>
#include <utility>

#include <fmt/format.h>

#include "base/utf.h"
#include "platform/durable_file.h"
#include "platform/updater/updater_builder.h"
#include "platform/updater/updater_unpack.h"

namespace scrivlane::platform {

namespace {

namespace fs = std::filesystem;

// The folder holding `path` and the name of `path` in it.
std::pair<std::string, std::string> split_path(const std::string& path) {
  fs::path p = fs::path(path).lexically_normal();
  if (!p.has_filename()) p = p.parent_path();
  return {p.parent_path().string(), p.filename().string()};
}

base::Result<void> remove_tree(const std::string& path) {
  std::error_code ec;
  fs::remove_all(path, ec);  // never follows a link
  if (ec) return base::fail(fmt::format("cannot remove {}: {}", path, ec.message()));
  return {};
}

// A version is a short line; a longer marker records none.
constexpr size_t kMarkerLimit = 256;

// The version the unpacked tree in `folder` records in its install marker (which the unpack made
// sure is a regular file): its text less one final line feed.
base::Result<std::string> recorded_version(const std::string& folder) {
  auto dir = open_folder(folder);
  if (!dir) return base::fail(fmt::format("cannot open {}: {}", folder, dir.error().text()));
  auto marker = open_regular_file_at(*dir, kInstallMarker, O_RDONLY);
  if (!marker)
    return base::fail(fmt::format("cannot read the archive's {}: {}", kInstallMarker, marker.error().text()));
  std::string text(kMarkerLimit + 1, '\0');
  size_t have = 0;
  while (have < text.size()) {
    auto n = read_some(*marker, text.data() + have, text.size() - have);
    if (!n) return base::fail(fmt::format("cannot read the archive's {}: {}", kInstallMarker, n.error().text()));
    if (*n == 0) break;
    have += *n;
  }
  if (have > kMarkerLimit) return base::fail(fmt::format("the archive's {} records no version", kInstallMarker));
  text.resize(have);
  if (text.ends_with('\n')) text.pop_back();
  return text;
}

// Refuses a tree whose recorded version is not `version` (the same bytes).
base::Result<void> check_tree_version(const std::string& folder, std::string_view version) {
  auto recorded = recorded_version(folder);
  if (!recorded) return std::unexpected(std::move(recorded.error()));
  if (*recorded == version) return {};
  if (recorded->empty())
    return base::fail(fmt::format("the archive's tree records no version, not the announced {}", version));
  return base::fail(
      fmt::format("the archive's tree is version {}, not the announced {}", base::utf8_lossy(*recorded), version));
}

}  // namespace

std::string update_staging_folder(const std::string& install_folder) {
  auto [parent, name] = split_path(install_folder);
  return (fs::path(parent) / ("." + name + ".update-staging")).string();
}

std::string update_lock_file(const std::string& install_folder) {
  auto [parent, name] = split_path(install_folder);
  return (fs::path(parent) / ("." + name + ".update-lock")).string();
}

base::Result<void> install_update_tree(std::string_view archive, const std::string& install_folder,
                                       std::string_view version) {
  auto [parent, name] = split_path(install_folder);
  if (parent.empty() || name.empty() || name == "." || name == "..")
    return base::fail(fmt::format("cannot install into {}", install_folder));
  const std::string staging = update_staging_folder(install_folder);
  const std::string staging_name = fs::path(staging).filename().string();

  auto lock = open_file(update_lock_file(install_folder), O_RDWR | O_CREAT | O_NOFOLLOW, 0600);
  if (!lock) return base::fail(fmt::format("cannot open the install lock: {}", lock.error().text()));
  if (auto locked = lock_exclusive(*lock); !locked)
    return base::fail(fmt::format("cannot take the install lock: {}", locked.error().text()));

  auto parent_dir = open_folder(parent);
  if (!parent_dir) return base::fail(fmt::format("cannot open {}: {}", parent, parent_dir.error().text()));
  auto folder = lstat_at(*parent_dir, name);
  if (!folder || !folder->is_dir())
    return base::fail(fmt::format("the install folder {} is not a folder", install_folder));

  // What a killed install left.
  if (auto removed = remove_tree(staging); !removed) return removed;
  if (auto made = create_folder_at(*parent_dir, staging_name, 0755); !made)
    return base::fail(fmt::format("cannot make {}: {}", staging, made.error().text()));

  if (auto unpacked = unpack_update_archive(archive, staging); !unpacked) {
    (void)remove_tree(staging);
    return unpacked;
  }
  if (auto checked = check_tree_version(staging, version); !checked) {
    (void)remove_tree(staging);
    return checked;
  }
  if (auto swapped = exchange_at(*parent_dir, staging_name, name); !swapped) {
    (void)remove_tree(staging);
    return base::fail(fmt::format("cannot put the new tree in place: {}", swapped.error().text()));
  }
  // From here the new tree is the install folder; the old one waits in the staging folder.
  if (auto flushed = sync_open_folder(*parent_dir); !flushed) {
    // Not durable: the old tree goes back.
    (void)exchange_at(*parent_dir, staging_name, name);
    (void)remove_tree(staging);
    return base::fail(fmt::format("cannot flush {}: {}", parent, flushed.error().text()));
  }
  (void)remove_tree(staging);
  return {};
}

}  // namespace scrivlane::platform
