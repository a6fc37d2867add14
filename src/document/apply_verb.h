// Applying one Verb to a document model.
//
// apply_verb never edits the caller's document: it edits a working copy and produces its result by
// re-reading that copy through its own text (reparse_model), so heading levels decide the outline
// exactly as if the user had typed the change. The special sections (inbox and graveyard) keep
// their parent through every verb: when the re-read outline moves one, it is put back, and the
// verb is refused when that cannot be done. The result always passes Document::validate.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "base/id_source.h"
#include "document/model.h"
#include "document/verb.h"

namespace scrivlane::document {

struct VerbOutcome {
  // The section the page should select afterwards (a node id or "root").
  std::string focus;
  Document document;
};

// Applies `verb` to `doc`. `root_title` is the root's title handed to the re-read. Fresh section
// ids come from `ids` (base::new_ulid() when empty).
// Fails with an "rv:" text: "rv:unknown-node" (with the id as detail, or plain), "rv:root-fixed",
// "rv:role-node-fixed", "rv:root-no-siblings", "rv:root-title-is-file", "rv:too-deep",
// "rv:already-top-level", "rv:into-own-subtree", "rv:already-first", "rv:already-last",
// "rv:already-in-place", "rv:no-next-sibling", "rv:aside-boundary", or "rv:verb-invariant" when
// the result would break the model's invariants (a fault of the verb, not of the request).
// `doc` is never changed, whatever the outcome.
base::Result<VerbOutcome> apply_verb(const Document& doc, const Verb& verb, std::string_view root_title,
                                     const base::IdSource& ids = {});

}  // namespace scrivlane::document
