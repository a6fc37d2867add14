#include "files/document_path.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>

#include "base/os_error.h"
#include "base/path.h"
#include "base/utf.h"
#include "platform/durable_file.h"

namespace scrivlane::files {

std::string DocumentRefError::text() const {
  switch (kind) {
    case DocumentRefErrorKind::Empty:
      return "document reference must not be empty";
    case DocumentRefErrorKind::NotAbsolute:
      return "document reference must be absolute";
    case DocumentRefErrorKind::NotCanonical:
      return "document reference must use its canonical spelling";
    case DocumentRefErrorKind::NotFileLeaf:
      return "document reference must name a file leaf";
    case DocumentRefErrorKind::NotUtf8:
      return "document reference path is not valid UTF-8";
    case DocumentRefErrorKind::CannotCanonicalize:
      return "cannot canonicalize document reference: " + os_text;
  }
  return {};
}

namespace {

std::unexpected<DocumentRefError> refuse(DocumentRefErrorKind kind, std::string os_text = {}) {
  return std::unexpected(DocumentRefError{kind, std::move(os_text)});
}

}  // namespace

std::expected<std::string, DocumentRefError> canonicalize_document_path(std::string_view path) {
  if (path.empty()) return refuse(DocumentRefErrorKind::Empty);
  // The system's calls end a path at its first NUL, so such a path would resolve to another
  // file (or folder) than the one it spells; the system itself refuses it as an invalid argument.
  if (path.find('\0') != std::string_view::npos) {
    return refuse(DocumentRefErrorKind::CannotCanonicalize, base::OsError::from_errno(EINVAL).text());
  }
  std::string absolute;
  if (base::is_absolute_path(path)) {
    absolute = std::string(path);
  } else {
    auto cwd = platform::current_dir();
    if (!cwd) return refuse(DocumentRefErrorKind::CannotCanonicalize, cwd.error().text());
    absolute = base::join_path(*cwd, path);
  }

  std::string canonical;
  auto resolved = platform::real_path(absolute);
  if (resolved) {
    canonical = std::move(*resolved);
  } else if (resolved.error().is(ENOENT)) {
    // A file that does not exist yet: resolve its folder and keep its name.
    auto name = base::path_file_name(absolute);
    auto parent = base::path_parent(absolute);
    if (!name || !parent) return refuse(DocumentRefErrorKind::NotFileLeaf);
    auto folder = platform::real_path(parent->empty() ? std::string(".") : *parent);
    if (!folder) return refuse(DocumentRefErrorKind::CannotCanonicalize, folder.error().text());
    canonical = base::join_path(*folder, *name);
  } else {
    return refuse(DocumentRefErrorKind::CannotCanonicalize, resolved.error().text());
  }

  if (!base::is_valid_utf8(canonical)) return refuse(DocumentRefErrorKind::NotUtf8);
  return canonical;
}

}  // namespace scrivlane::files
