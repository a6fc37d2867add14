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
#include "platform/updater_unpack.h"

namespace scrivlane::platform {

namespace {

namespace fs = std::filesystem;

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

base::Result<void> flush_fd(int fd, std::string_view what) {
  int r = 0;
  do {
    r = ::fsync(fd);
  } while (r != 0 && errno == EINTR);
  if (r != 0) return base::fail(fmt::format("cannot flush {}: {}", what, base::os_error_text(errno)));
  return {};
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

base::Result<void> install_update_tree(std::string_view archive, const std::string& install_folder) {
  auto [parent, name] = split_path(install_folder);
  if (parent.empty() || name.empty() || name == "." || name == "..")
    return base::fail(fmt::format("cannot install into {}", install_folder));
  const std::string staging = update_staging_folder(install_folder);
  const std::string staging_name = fs::path(staging).filename().string();

  Fd lock(::open(update_lock_file(install_folder).c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (lock.fd < 0) return base::fail(fmt::format("cannot open the install lock: {}", base::os_error_text(errno)));
  int locked = 0;
  do {
    locked = ::flock(lock.fd, LOCK_EX);
  } while (locked != 0 && errno == EINTR);
  if (locked != 0) return base::fail(fmt::format("cannot take the install lock: {}", base::os_error_text(errno)));

  Fd parent_dir(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (parent_dir.fd < 0) return base::fail(fmt::format("cannot open {}: {}", parent, base::os_error_text(errno)));
  struct stat st {};
  if (::fstatat(parent_dir.fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode))
    return base::fail(fmt::format("the install folder {} is not a folder", install_folder));

  // What a killed install left.
  if (auto removed = remove_tree(staging); !removed) return removed;
  if (::mkdirat(parent_dir.fd, staging_name.c_str(), 0755) != 0)
    return base::fail(fmt::format("cannot make {}: {}", staging, base::os_error_text(errno)));

  if (auto unpacked = unpack_update_archive(archive, staging); !unpacked) {
    (void)remove_tree(staging);
    return unpacked;
  }
  if (::renameat2(parent_dir.fd, staging_name.c_str(), parent_dir.fd, name.c_str(), RENAME_EXCHANGE) != 0) {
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
  return {};
}

}  // namespace scrivlane::platform
