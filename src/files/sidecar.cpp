#include "files/sidecar.h"

#include <fmt/format.h>

#include "base/path.h"
#include "base/utf.h"

namespace scrivlane::files {

std::optional<std::string> sidecar_dir(std::string_view document_path) {
  auto name = base::path_file_name(document_path);
  if (!name) return std::nullopt;
  auto parent = base::path_parent(document_path);
  if (!parent) return std::nullopt;
  std::string folder = fmt::format("{}.rv", base::utf8_lossy(base::file_stem(*name)));
  return base::join_path(*parent, folder);
}

}  // namespace scrivlane::files
