#include "platform/app_folder.h"

#include <cstdlib>

#include "base/path.h"

namespace scrivlane::platform {

base::Result<std::string> app_folder() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  if (xdg != nullptr && base::is_absolute_path(xdg)) {
    return base::join_path(xdg, kAppIdentifier);
  }
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0') return base::fail("neither XDG_DATA_HOME nor HOME is set");
  return base::join_path(base::join_path(home, ".local/share"), kAppIdentifier);
}

base::Result<std::string> app_folder_entry(std::string_view name) {
  auto folder = app_folder();
  if (!folder) return folder;
  return base::join_path(*folder, name);
}

}  // namespace scrivlane::platform
