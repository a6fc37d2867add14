// Loading a document's text into a new record of the open document.
//
// One load makes one record: the root title of the source path, the text parsed with it, a new
// session from the process-wide counter, revision 1. A load from the file (open, reload, the
// create of a new file) also makes the text this process's witness of the canonical path in the
// file-observation registry, so that the watcher and every disk check recognise it as our own,
// and writes repairs back at once.
//
// Nothing here takes DocState: the records made are the caller's until it installs them.
#pragma once

#include <string_view>

#include "base/error.h"
#include "base/id_source.h"
#include "store/doc_state.h"

namespace scrivlane::store {

// A new record for `text`: both paths copied, the root title of `source_path`, the text parsed
// with heading normalisation (unmarked and duplicate-marked headings get fresh ids from `ids`),
// empty histories, no held conflict and no recovery checkpoint, a new session, revision 1, not
// dirty and not needing a save. Roles are not adopted, and the model's `rewritten` and
// `roles_repaired` flags are as the parse left them: the caller decides what a repair means.
// Fails only when the sessions are exhausted.
base::Result<OpenDocument> load_document(std::string_view source_path, std::string_view canonical_path,
                                         std::string_view text, const base::IdSource& ids = {});

// Loads `text` read from the file: it becomes this process's witness of `canonical_path`; a
// text whose headings needed ids or normalising is saved back at once (its failure fails the
// load); a text whose roles or epi values were repaired is marked needs-save and saved back
// when possible.
base::Result<OpenDocument> load_and_bind_document(std::string_view source_path, std::string_view canonical_path,
                                                  std::string_view text);

// Reads the canonical path as UTF-8 text ("cannot read {source}: {error}") and loads it.
base::Result<OpenDocument> read_document_file(std::string_view source_path, std::string_view canonical_path);

// As read_document_file, but the bytes must have the "sha256:" digest `expected_digest`
// ("rv:external-change" otherwise, checked before the text is decoded).
base::Result<OpenDocument> reload_from_disk_checked(std::string_view source_path, std::string_view canonical_path,
                                                    std::string_view expected_digest);

}  // namespace scrivlane::store
