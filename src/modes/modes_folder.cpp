/*
 * Locates the modes folder, lists the entries whose names mark them as mode files, and sorts their
 * paths. Listing and sorting are separate steps: read_mode_dir_entries keeps the order the folder
 * gives, so a caller that needs a fixed order passes its result to sort_mode_entries.
 */
#include "modes/modes_folder.h"

#include <algorithm>

#include "base/path.h"
#include "platform/app_folder.h"
#include "platform/durable_file.h"

namespace scrivlane::modes {

base::Result<std::string> modes_dir() { return platform::app_folder_entry("modes"); }

bool has_mode_file_extension(std::string_view file_name) {
  const size_t dot = file_name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  const std::string_view ext = file_name.substr(dot + 1);
  return ext.size() == 2 && (ext[0] == 'm' || ext[0] == 'M') && (ext[1] == 'd' || ext[1] == 'D');
}

std::optional<std::vector<std::string>> read_mode_dir_entries(std::string_view folder) {
  auto names = platform::list_folder(folder);
  if (!names) return std::nullopt;
  std::vector<std::string> paths;
  for (const std::string& name : *names) {
    if (has_mode_file_extension(name)) paths.push_back(base::join_path(folder, name));
  }
  return paths;
}

void sort_mode_entries(std::vector<std::string>& paths) {
  // Whole strings would order differently across folders: "-" sorts before "/", so "/m-x/a" would
  // precede "/m/a", while by components "m" comes before "m-x".
  std::stable_sort(paths.begin(), paths.end(), [](const std::string& a, const std::string& b) {
    const auto ca = base::path_components(a);
    const auto cb = base::path_components(b);
    return std::lexicographical_compare(ca.begin(), ca.end(), cb.begin(), cb.end(),
                                        [](const auto& x, const auto& y) { return x.text < y.text; });
  });
}

}  // namespace scrivlane::modes
