// The shell's file-access scope: the path patterns from which the page may load files.
//
// A pattern is an absolute path, or an absolute folder joined with "**", which stands for the
// folder and everything below it. Patterns only accumulate; nothing is ever withdrawn. Guarded by
// its own mutex, which is taken alone.
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace scrivlane::platform {

class FileAccessScope {
 public:
  // Adds `pattern` (once: a pattern already allowed is success and changes nothing). A pattern
  // that is not absolute, or holds a NUL byte, is refused with "invalid file-access pattern {}".
  base::Result<void> allow(std::string_view pattern);

  // The allowed patterns, in the order they were first allowed.
  std::vector<std::string> patterns() const;

  // True when `path` (absolute) matches an allowed pattern: equal to it, or, for a pattern
  // "{folder}/**", lying below that folder.
  bool allows(std::string_view path) const;

 private:
  mutable std::mutex mu_;
  std::vector<std::string> patterns_;
};

}  // namespace scrivlane::platform
