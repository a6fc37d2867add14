/*
 * Deletes a record or its stored blob through open folder handles instead of whole paths. For a
 * blob, the path is checked first, then split into names, then walked one folder at a time, so
 * that each open and the final unlink concern a single name.
 */
#include "materials/material_removal.h"

#include <fcntl.h>

#include <string>
#include <vector>

#include <fmt/format.h>

#include "materials/material_store.h"
#include "platform/durable_file.h"

namespace scrivlane::materials {

namespace {

// O_NOFOLLOW refuses a link only at the last component of a path, which is why blob folders are
// opened one by one.
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW;

// The names of `blob` between its slashes, empty and "." ones passed over.
std::vector<std::string_view> blob_names(std::string_view blob) {
  std::vector<std::string_view> names;
  size_t start = 0;
  while (start <= blob.size()) {
    size_t end = blob.find('/', start);
    if (end == std::string_view::npos) end = blob.size();
    std::string_view name = blob.substr(start, end - start);
    if (!name.empty() && name != ".") names.push_back(name);
    start = end + 1;
  }
  return names;
}

}  // namespace

base::Result<void> remove_material_record(std::string_view folder, std::string_view id) {
  auto dir = platform::open_file(folder, kFolderFlags);
  if (!dir) return base::fail("cannot delete material: " + dir.error().text());
  // The id goes into the name unchecked, so callers must pass a validated one.
  if (auto removed = platform::unlink_at(*dir, fmt::format("{}.json", id)); !removed) {
    return base::fail("cannot delete material: " + removed.error().text());
  }
  return {};
}

bool remove_material_blob(std::string_view folder, std::string_view blob) {
  if (!is_blob_inside_blobs(blob)) return false;
  const std::vector<std::string_view> names = blob_names(blob);
  auto dir = platform::open_file(folder, kFolderFlags);
  if (!dir) return false;
  // The check above ensures at least two names. "blobs/a/b.pdf" opens "blobs", then "a", and
  // leaves "b.pdf" for the unlink.
  for (size_t i = 0; i + 1 < names.size(); ++i) {
    auto next = platform::open_file_at(*dir, names[i], kFolderFlags);
    if (!next) return false;
    dir = std::move(next);
  }
  return platform::unlink_at(*dir, names.back()).has_value();
}

}  // namespace scrivlane::materials
