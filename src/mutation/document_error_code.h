// How a failure text of a document mutation body reaches the page.
//
// Bodies fail with "rv:{code}" or "rv:{code} {detail}" texts, or with a plain text. The family's
// edge keeps 24 codes as they are (write-failed, conflict-held, external-change, role-node-fixed,
// conflict-not-held, unknown-node, root-fixed, root-no-siblings, root-title-is-file, too-deep,
// already-top-level, no-next-sibling, into-own-subtree, already-first, already-last,
// already-in-place, aside-boundary, already-in-graveyard, purge-outside-graveyard,
// nothing-to-undo, nothing-to-redo, embed-cycle, verb-invariant, split-conflict), answers
// stale-document as "stale-session" and transition-in-progress as "operation-capacity", and every
// other code as "invalid-target".
#pragma once

#include <string_view>

#include "ipc/command_error.h"

namespace scrivlane::mutation {

// The wire error of `text`:
// - "rv:" and a code up to the first blank (U+0020), the rest after that blank the detail (absent
//   when empty or when there is no blank); the code mapped as above, the detail kept whatever the
//   code (so a code outside the table is lost and only its detail answered);
// - a text without the prefix, or whose code is empty ("rv:", "rv: x"): "invalid-target" with the
//   whole text as detail (present even when the text is empty).
// Never sets "data".
ipc::V2CommandError document_error_code(std::string_view text);

}  // namespace scrivlane::mutation
