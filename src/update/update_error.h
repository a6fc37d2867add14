// The one mapping from an update error (a code with an optional detail, or a plain text) to the
// command error the page receives.
#pragma once

#include "base/error.h"
#include "ipc/command_error.h"

namespace scrivlane::update {

// The command error of `inner` (ipc::wire_error with the family's table):
//   - a known code ("update-none", "update-parse", "update-no-tag", "update-builder",
//     "update-manifest", "update-gh-failed", "update-gh-missing", "update-install") gives that
//     code; any other code gives "update-install" and the code is dropped; the detail is set only
//     when it is not empty;
//   - a plain text, or "rv:" with an empty code ("rv:" alone, or "rv:" and a blank), gives
//     "update-install" with the whole text as detail.
// The error never carries data.
ipc::V2CommandError update_error_from_text(const base::Error& inner);

}  // namespace scrivlane::update
