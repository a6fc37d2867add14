// Canonical spelling of a document path, and the failures of reading a document reference.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace scrivlane::files {

// Why a document path has no usable canonical form. The first three kinds are never produced by
// `canonicalize_document_path`; readers of document references use them for their own checks so
// that every refusal of a reference reads the same.
enum class DocumentRefErrorKind {
  Empty,               // "document reference must not be empty"
  NotAbsolute,         // "document reference must be absolute"
  NotCanonical,        // "document reference must use its canonical spelling"
  NotFileLeaf,         // "document reference must name a file leaf"
  NotUtf8,             // "document reference path is not valid UTF-8"
  CannotCanonicalize,  // "cannot canonicalize document reference: {os_text}"
};

struct DocumentRefError {
  DocumentRefErrorKind kind = DocumentRefErrorKind::Empty;
  // The system's description of the failure ("No such file or directory (os error 2)"); only
  // used by CannotCanonicalize.
  std::string os_text;

  // The message of this failure, as listed beside the kinds above.
  std::string text() const;

  friend bool operator==(const DocumentRefError&, const DocumentRefError&) = default;
};

// Resolves `path` on disk to its canonical spelling (symbolic links followed, "." and ".."
// resolved, separators collapsed), as realpath(3) does.
//
// - An empty path is refused (Empty).
// - A relative path is first joined to the current working folder; if that folder cannot be
//   read, the failure is CannotCanonicalize with the system's text.
// - When the path does not exist (ENOENT), its last component must be a plain file name (not
//   ".", "..", nor the root; a trailing separator is not a component), else NotFileLeaf; the
//   folder holding it is canonicalised and the name appended, so a file about to be created
//   has a canonical form too.
// - A path holding a NUL byte is CannotCanonicalize with the text of EINVAL.
// - Any other failure of the system is CannotCanonicalize with the system's text.
// - A result that is not valid UTF-8 is refused (NotUtf8).
//
// Reads the file system at the moment of the call; nothing is cached.
std::expected<std::string, DocumentRefError> canonicalize_document_path(std::string_view path);

}  // namespace scrivlane::files
