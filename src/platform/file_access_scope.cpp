#include "platform/file_access_scope.h"

#include <algorithm>

#include <fmt/format.h>

namespace scrivlane::platform {

base::Result<void> FileAccessScope::allow(std::string_view pattern) {
  if (!pattern.starts_with('/') || pattern.find('\0') != std::string_view::npos) {
    return base::fail(fmt::format("invalid file-access pattern {}", pattern));
  }
  std::lock_guard lock(mu_);
  if (std::find(patterns_.begin(), patterns_.end(), pattern) == patterns_.end()) patterns_.emplace_back(pattern);
  return {};
}

std::vector<std::string> FileAccessScope::patterns() const {
  std::lock_guard lock(mu_);
  return patterns_;
}

bool FileAccessScope::allows(std::string_view path) const {
  std::lock_guard lock(mu_);
  for (const auto& pattern : patterns_) {
    if (path == pattern) return true;
    std::string_view p(pattern);
    if (p.ends_with("/**")) {
      std::string_view folder = p.substr(0, p.size() - 2);  // keeps the "/"
      if (path.starts_with(folder) && path.size() > folder.size()) return true;
    }
  }
  return false;
}

}  // namespace scrivlane::platform
