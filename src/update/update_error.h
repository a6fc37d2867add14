// The one mapping from an update error text ("rv:", a code word and, optionally, a blank and a
// detail) to the command error the page receives.
#pragma once

#include <string>

#include "ipc/command_error.h"

namespace scrivlane::update {

// The command error of the update error text `text`:
//   - "rv:{word}" or "rv:{word} {detail}" with a known word ("update-none", "update-parse",
//     "update-no-tag", "update-builder", "update-manifest", "update-gh-failed",
//     "update-gh-missing", "update-install") gives that code; any other word gives
//     "update-install" and the word is dropped; the detail is set only when it is not empty;
//   - "rv:" with an empty word ("rv:" alone, or "rv:" and a blank) gives "update-install" with
//     the whole text as detail;
//   - any other text gives "update-install" with the whole text as detail.
// The error never carries data.
ipc::V2CommandError update_error_from_text(std::string text);

}  // namespace scrivlane::update
