// How an inner error of a document mutation body reaches the page.
//
// Bodies fail with a base::Error: a code with an optional detail, or a plain text. The family's
// edge keeps 24 codes as they are (write-failed, conflict-held, external-change, role-node-fixed,
// conflict-not-held, unknown-node, root-fixed, root-no-siblings, root-title-is-file, too-deep,
// already-top-level, no-next-sibling, into-own-subtree, already-first, already-last,
// already-in-place, aside-boundary, already-in-graveyard, purge-outside-graveyard,
// nothing-to-undo, nothing-to-redo, embed-cycle, verb-invariant, split-conflict), answers
// stale-document as "stale-session" and transition-in-progress as "operation-capacity", and every
// other code as "invalid-target".
#pragma once

#include "base/error.h"
#include "ipc/command_error.h"

namespace scrivlane::mutation {

// The wire error of `inner` by the table above (ipc::wire_error): the detail kept whatever the
// code when it is not empty (so a code outside the table is lost and only its detail answered); a
// plain text, or one whose code is empty ("rv:", "rv: x"), is "invalid-target" with the whole
// text as detail (present even when the text is empty). Never sets "data".
ipc::V2CommandError document_error_code(const base::Error& inner);

}  // namespace scrivlane::mutation
