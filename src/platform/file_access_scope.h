// The shell's file-access scope: the folders and files from which the page may load files.
//
// A pattern is an absolute path, or an absolute folder joined with "**", which stands for the
// folder and everything below it. A pattern is resolved when it is allowed: its path is
// canonicalised (links and ".." resolved against the disk), and one that does not resolve is
// refused. A requested path is canonicalised too and compared component by component with the
// resolved patterns, so a link never leads out of the scope, and a folder allowed through a link
// covers its files by their real paths. Patterns only accumulate; nothing is ever withdrawn.
// Guarded by its own mutex, which is taken alone.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"

namespace scrivlane::platform {

// A regular file of the scope, opened for reading (close-on-exec, without blocking).
struct ScopedFile {
  ScopedFile() = default;
  ScopedFile(int descriptor, std::string real_path, uint64_t bytes)
      : fd(descriptor), path(std::move(real_path)), size(bytes) {}
  ScopedFile(ScopedFile&& other) noexcept;
  ScopedFile& operator=(ScopedFile&& other) noexcept;
  ScopedFile(const ScopedFile&) = delete;
  ScopedFile& operator=(const ScopedFile&) = delete;
  ~ScopedFile();

  // Hands the descriptor over to the caller, who closes it.
  int release();

  int fd = -1;
  std::string path;  // the canonical path that was opened
  uint64_t size = 0;
};

class FileAccessScope {
 public:
  // Resolves `pattern` and adds it (once: a pattern that resolves to one already allowed is
  // success and changes nothing). Refused with "invalid file-access pattern {}" when it is not
  // absolute or holds a NUL byte, and with "file-access pattern {} does not resolve: {reason}"
  // when its path cannot be canonicalised (it does not exist, for one); nothing is added then.
  base::Result<void> allow(std::string_view pattern);

  // Allows each of `patterns` with a leading "$HOME" standing for the user's home folder (HOME
  // when it is set and not empty, else the user database's): how a shell's scope starts. A
  // pattern that does not resolve is left out; the refusals are answered, one per pattern left out.
  std::vector<base::Error> allow_start(std::span<const std::string> patterns);

  // The resolved patterns, in the order they were first allowed.
  std::vector<std::string> patterns() const;

  // The canonical form of `path` when it lies in the scope: equal to an allowed file, or below an
  // allowed folder. None when it is not absolute, holds a NUL byte, does not resolve, or lies
  // outside.
  std::optional<std::string> resolve(std::string_view path) const;
  bool allows(std::string_view path) const { return resolve(path).has_value(); }

  // Opens `path` when it lies in the scope and is a regular file: the canonical path is opened
  // without following any link (a link put in its place meanwhile fails the open) and without
  // blocking. Fails with file_not_in_scope-style text "path `{}` is not in the file-access scope"
  // outside the scope, "`{}` is not a regular file" for a folder, FIFO or device, or the system's
  // reason.
  base::Result<ScopedFile> open(std::string_view path) const;

 private:
  mutable std::mutex mu_;
  std::vector<std::string> patterns_;
};

// `pattern` with a leading "$HOME" (alone, or followed by "/") replaced by `home`; any other
// pattern as it is. None when the pattern needs a home and `home` is empty.
std::optional<std::string> expand_home_pattern(std::string_view pattern, std::string_view home);

}  // namespace scrivlane::platform
