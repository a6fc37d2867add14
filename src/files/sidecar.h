// The sidecar folder of a document: the folder beside it that keeps its journal, materials,
// discussions and other files, named after the document's file stem with ".rv"
// (/docs/Book.md -> /docs/Book.rv).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/os_error.h"
#include "platform/durable_file.h"

namespace scrivlane::files {

// The sidecar folder of `document_path`, computed only (the disk is not touched). The stem is the
// file name up to its last "." (the whole name when it has none or only a leading one); invalid
// UTF-8 in it is replaced by U+FFFD. None when the path has no plain file name (empty, "/", a
// trailing "..") or no parent. A bare file name gives a relative folder ("Book.md" -> "Book.rv").
//
// Writers create the folder (with its parents) before their first write. Files inside it are
// opened with platform::open_regular_file: the folder travels with the document and may come
// from anywhere, so links are not followed and only regular files are used.
std::optional<std::string> sidecar_dir(std::string_view document_path);

// Creates the sidecar folder `folder` (as sidecar_dir gives it) when it is missing, its parents
// included, and opens it for the openat family. The parents are followed as usual (the
// document's own folder may be reached through a link), but the folder itself never is: a
// symbolic link at its own path fails with ELOOP ("Too many levels of symbolic links (os error
// 40)"), also one put there after the check, since the open does not follow it. Anything else
// that is not a folder fails with EEXIST ("File exists (os error 17)"), as creating it would.
// Writers report a failure as "cannot create sidecar dir: {error}".
base::OsResult<platform::File> open_sidecar_dir(std::string_view folder);

}  // namespace scrivlane::files
