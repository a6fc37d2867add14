/*
 * Admits a path only after reducing it to its canonical form and matching that against stored
 * canonical patterns. allow and allow_start fill the list, resolve compares a request with it, and
 * open builds on resolve, then opens the canonical result and checks the descriptor it got. The
 * mutex covers only the pattern list; the disk lookups run outside it.
 */
#include "platform/file_access_scope.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <utility>

#include <fmt/format.h>

#include "base/path.h"
#include "platform/app_folder.h"

namespace scrivlane::platform {

namespace {

// The system calls take C strings, which end at the first NUL: "/a\0b" would be looked up as "/a",
// a different path from the one given.
bool has_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

// realpath(3) of `path`, or the errno it failed with.
std::expected<std::string, int> canonical(const std::string& path) {
  char buffer[PATH_MAX];
  if (::realpath(path.c_str(), buffer) == nullptr) return std::unexpected(errno);
  return std::string(buffer);
}

// True when `path` equals `base` or lies below it, compared by components (both canonical).
bool within(std::string_view path, std::string_view base, bool below_only) {
  // With below_only the path must be strictly deeper than the base; without it both must have the
  // same number of components. Comparing whole components keeps "/home2/a" out of "/home",
  // although the text starts alike. The size checks also keep std::equal from reading past the end
  // of p.
  const auto p = base::path_components(path);
  const auto b = base::path_components(base);
  if (p.size() < b.size() || (below_only && p.size() == b.size())) return false;
  if (!below_only && p.size() != b.size()) return false;
  return std::equal(b.begin(), b.end(), p.begin());
}

constexpr std::string_view kBelow = "/**";

// Opens the canonical `path` refusing every link on the way (openat2 RESOLVE_NO_SYMLINKS);
// kernels without openat2 refuse a link at the last component only.
int open_without_links(const std::string& path) {
  // Zeroed first because openat2 rejects a non-zero mode when no file is being created. O_NONBLOCK
  // keeps a FIFO without a writer from stalling the open.
  open_how how{};
  how.flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
  how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  const long fd = ::syscall(SYS_openat2, AT_FDCWD, path.c_str(), &how, sizeof how);
  // Only ENOSYS leads to the fallback. Any other error, such as ELOOP for a link, must stand, as
  // plain open would follow links in the middle of the path.
  if (fd >= 0 || errno != ENOSYS) return static_cast<int>(fd);
  return ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW);
}

}  // namespace

// The source is left with -1, so only one of the two objects closes the descriptor.
ScopedFile::ScopedFile(ScopedFile&& other) noexcept
    : fd(std::exchange(other.fd, -1)), path(std::move(other.path)), size(other.size) {}

ScopedFile& ScopedFile::operator=(ScopedFile&& other) noexcept {
  if (this != &other) {
    if (fd >= 0) ::close(fd);
    fd = std::exchange(other.fd, -1);
    path = std::move(other.path);
    size = other.size;
  }
  return *this;
}

ScopedFile::~ScopedFile() {
  if (fd >= 0) ::close(fd);
}

int ScopedFile::release() { return std::exchange(fd, -1); }

base::Result<void> FileAccessScope::allow(std::string_view pattern) {
  if (!pattern.starts_with('/') || has_nul(pattern)) {
    return base::fail(fmt::format("invalid file-access pattern {}", pattern));
  }
  const bool folder = pattern.ends_with(kBelow);
  std::string path(folder ? pattern.substr(0, pattern.size() - kBelow.size()) : pattern);
  if (path.empty()) path = "/";
  auto real = canonical(path);
  if (!real) {
    return base::fail(fmt::format("file-access pattern {} does not resolve: {}", pattern, std::strerror(real.error())));
  }
  std::string resolved = folder ? (*real == "/" ? std::string("/**") : *real + "/**") : *real;
  std::lock_guard lock(mu_);
  if (std::find(patterns_.begin(), patterns_.end(), resolved) == patterns_.end())
    patterns_.push_back(std::move(resolved));
  return {};
}

std::vector<base::Error> FileAccessScope::allow_start(std::span<const std::string> patterns) {
  std::string home;
  // An empty HOME counts as unset. If the user database has no answer either, home stays empty and
  // only patterns that start with $HOME are refused for it.
  if (const char* env = std::getenv("HOME"); env != nullptr && *env != '\0') {
    home = env;
  } else if (auto db = user_database_home()) {
    home = *db;
  }
  std::vector<base::Error> refused;
  for (const std::string& pattern : patterns) {
    auto expanded = expand_home_pattern(pattern, home);
    if (!expanded) {
      refused.emplace_back(fmt::format("file-access pattern {} does not resolve: no home folder", pattern));
      continue;
    }
    if (auto ok = allow(*expanded); !ok) refused.push_back(std::move(ok.error()));
  }
  return refused;
}

std::vector<std::string> FileAccessScope::patterns() const {
  std::lock_guard lock(mu_);
  return patterns_;
}

std::optional<std::string> FileAccessScope::resolve(std::string_view path) const {
  if (!path.starts_with('/') || has_nul(path)) return std::nullopt;
  auto real = canonical(std::string(path));
  if (!real) return std::nullopt;
  std::lock_guard lock(mu_);
  for (const std::string& pattern : patterns_) {
    std::string_view p(pattern);
    const bool folder = p.ends_with(kBelow);
    if (folder) p.remove_suffix(kBelow.size());
    if (p.empty()) p = "/";
    if (within(*real, p, folder)) return *real;
  }
  return std::nullopt;
}

base::Result<ScopedFile> FileAccessScope::open(std::string_view path) const {
  auto real = resolve(path);
  if (!real) return base::fail(fmt::format("path `{}` is not in the file-access scope", path));
  const int fd = open_without_links(*real);
  if (fd < 0) return base::fail(fmt::format("`{}` cannot be opened: {}", path, std::strerror(errno)));
  // Takes ownership straight after the open, so each failing return below closes the descriptor.
  // The type and size then come from fstat on that descriptor, not from the path, and so describe
  // the very file that was opened.
  ScopedFile file(fd, std::move(*real), 0);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return base::fail(fmt::format("`{}` cannot be opened: {}", path, std::strerror(errno)));
  if (!S_ISREG(st.st_mode)) return base::fail(fmt::format("`{}` is not a regular file", path));
  file.size = static_cast<uint64_t>(st.st_size);
  return file;
}

std::optional<std::string> expand_home_pattern(std::string_view pattern, std::string_view home) {
  constexpr std::string_view kHome = "$HOME";
  if (!pattern.starts_with(kHome)) return std::string(pattern);
  std::string_view rest = pattern.substr(kHome.size());
  if (!rest.empty() && !rest.starts_with('/')) return std::string(pattern);
  if (home.empty()) return std::nullopt;
  std::string out(home);
  while (out.size() > 1 && out.ends_with('/')) out.pop_back();
  if (out == "/" && !rest.empty()) out.clear();
  out += rest;
  return out;
}

}  // namespace scrivlane::platform
