// Document references: the text of an absolute path in its canonical spelling.
#pragma once

#include <string>
#include <string_view>

#include "base/json_reader.h"

namespace scrivlane::ipc {

// Returns `text` itself when it is a document reference, checked in this order:
//   1. empty: "document reference must not be empty";
//   2. not starting with "/": "document reference must be absolute";
//   3. a ".." segment: "document reference must use its canonical spelling" (the disk is not
//      touched);
//   4. the path is resolved on disk (files::canonicalize_document_path: links followed, a file
//      that does not exist yet resolved through its folder); its failures are refused with their
//      own texts ("document reference must name a file leaf", "document reference path is not
//      valid UTF-8", "cannot canonicalize document reference: {system text}");
//   5. a canonical spelling that differs in any byte (a "." segment, a doubled or trailing
//      separator, a symbolic link on the way): "document reference must use its canonical
//      spelling".
// Reads the file system at the moment of the call.
base::Result<std::string> parse_document_ref(std::string_view text);

// A JSON member or element holding a document reference: a value that is not a string is
// "invalid type: {}, expected a string"; a string goes through parse_document_ref.
base::Result<std::string> read_document_ref(const base::Json& value);

}  // namespace scrivlane::ipc
