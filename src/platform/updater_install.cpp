/*
 * Replaces an install folder by the tree of an update archive. The work is done under a lock in a
 * staging folder beside the install folder, where the unpacked tree must also record the announced
 * version before it may be swapped in. Failures up to the swap have just the staging folder to
 * clear away. Small helpers split the path, flush, remove trees and read the version.
 */
#include "platform/updater_install.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <utility>

#include <fmt/format.h>

#include "base/os_error.h"
#include "base/utf.h"
#include "platform/durable_file.h"
#include "platform/updater_builder.h"
#include "platform/updater_unpack.h"

namespace scrivlane::platform {

namespace {

namespace fs = std::filesystem;

// Owns one descriptor, -1 meaning none. Copying is barred so that it is closed once; for the lock
// file that close also gives up the flock.
struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// The folder holding `path` and the name of `path` in it.
std::pair<std::string, std::string> split_path(const std::string& path) {
  // A final slash leaves no file name, so the parent is taken first: "/opt/app/" gives "/opt" and
  // "app". A bare "app" gives an empty parent, which install_update_tree refuses.
  fs::path p = fs::path(path).lexically_normal();
  if (!p.has_filename()) p = p.parent_path();
  return {p.parent_path().string(), p.filename().string()};
}

base::Result<void> remove_tree(const std::string& path) {
  std::error_code ec;
  // A missing path is no error, so this also serves when no staging folder was left.
  fs::remove_all(path, ec);  // never follows a link
  if (ec) return base::fail(fmt::format("cannot remove {}: {}", path, ec.message()));
  return {};
}

base::Result<void> flush_fd(int fd, std::string_view what) {
  int r = 0;
  do {
    r = ::fsync(fd);
  } while (r != 0 && errno == EINTR);
  if (r != 0) return base::fail(fmt::format("cannot flush {}: {}", what, base::os_error_text(errno)));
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
  // One byte over the limit tells a marker that fits from a longer one: 256 bytes pass, 257 are
  // refused.
  std::string text(kMarkerLimit + 1, '\0');
  size_t have = 0;
  // A read may bring fewer bytes than asked for, so it is repeated until the end of the file or a
  // full buffer.
  while (have < text.size()) {
    auto n = read_some(*marker, text.data() + have, text.size() - have);
    if (!n) return base::fail(fmt::format("cannot read the archive's {}: {}", kInstallMarker, n.error().text()));
    if (*n == 0) break;
    have += *n;
  }
  if (have > kMarkerLimit) return base::fail(fmt::format("the archive's {} records no version", kInstallMarker));
  text.resize(have);
  // Drops one line feed at most: "1.2\n\n" leaves "1.2\n", which does not equal "1.2".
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
  // The recorded bytes come from the archive and may not be valid UTF-8, so they are made
  // printable for the message.
  return base::fail(
      fmt::format("the archive's tree is version {}, not the announced {}", base::utf8_lossy(*recorded), version));
}

}  // namespace

std::string update_staging_folder(const std::string& install_folder) {
  auto [parent, name] = split_path(install_folder);
  // For "/opt/app" this is "/opt/.app.update-staging". It shares the parent because a rename
  // cannot cross file systems.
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

  // The lock file stays after the install: were it removed, another process could lock a new file
  // of that name while a third still held the old one.
  Fd lock(::open(update_lock_file(install_folder).c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (lock.fd < 0) return base::fail(fmt::format("cannot open the install lock: {}", base::os_error_text(errno)));
  int locked = 0;
  do {
    // Waits for as long as another install holds the lock; a signal merely restarts the wait.
    locked = ::flock(lock.fd, LOCK_EX);
  } while (locked != 0 && errno == EINTR);
  if (locked != 0) return base::fail(fmt::format("cannot take the install lock: {}", base::os_error_text(errno)));

  Fd parent_dir(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (parent_dir.fd < 0) return base::fail(fmt::format("cannot open {}: {}", parent, base::os_error_text(errno)));
  struct stat st {};
  // A link is refused here, as the exchange below would swap the link itself and not the folder it
  // leads to.
  if (::fstatat(parent_dir.fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode))
    return base::fail(fmt::format("the install folder {} is not a folder", install_folder));

  // What a killed install left.
  if (auto removed = remove_tree(staging); !removed) return removed;
  // Fails if the name exists, so the unpack starts in a new, empty folder. This mode, less the
  // umask, becomes that of the install folder; the old folder's mode is not carried over.
  if (::mkdirat(parent_dir.fd, staging_name.c_str(), 0755) != 0)
    return base::fail(fmt::format("cannot make {}: {}", staging, base::os_error_text(errno)));

  if (auto unpacked = unpack_update_archive(archive, staging); !unpacked) {
    (void)remove_tree(staging);
    return unpacked;
  }
  if (auto checked = check_tree_version(staging, version); !checked) {
    (void)remove_tree(staging);
    return checked;
  }
  // Both names must exist for an exchange. The unpack has already flushed the tree, so the name
  // does not come to stand for unwritten data.
  if (::renameat2(parent_dir.fd, staging_name.c_str(), parent_dir.fd, name.c_str(), RENAME_EXCHANGE) != 0) {
    // Saved first, since removing the tree may change errno.
    int code = errno;
    (void)remove_tree(staging);
    return base::fail(fmt::format("cannot put the new tree in place: {}", base::os_error_text(code)));
  }
  // From here the new tree is the install folder; the old one waits in the staging folder.
  if (auto flushed = flush_fd(parent_dir.fd, parent); !flushed) {
    // Not durable: the old tree goes back.
    (void)::renameat2(parent_dir.fd, staging_name.c_str(), parent_dir.fd, name.c_str(), RENAME_EXCHANGE);
    (void)remove_tree(staging);
    return flushed;
  }
  (void)remove_tree(staging);
  // Failing to remove the old tree does not fail the install; the next one clears the staging
  // folder before it starts.
  return {};
}

}  // namespace scrivlane::platform
