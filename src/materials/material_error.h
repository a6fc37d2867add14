// How the texts of the material store and commands reach the page.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "ipc/command_error.h"

namespace scrivlane::materials {

// The command error of a material error text, tried in this order:
//   1. exactly "rv:stale-document": "stale-session", no detail;
//   2. exactly "rv:transition-in-progress": "operation-capacity" with the text as detail;
//   3. a text beginning "cannot create materials dir:", "cannot create blobs dir:", "cannot copy
//      file:", "cannot place file:", "cannot write material:", "cannot delete material:" or
//      "state lock poisoned": "write-failed" with the text as detail;
//   4. any other text: "invalid-target" with the text as detail.
// Never sets "data".
ipc::V2CommandError map_material_error(std::string_view text);

// "rv:transition-in-progress" while a transition of the open document is under way, else none.
std::optional<std::string> transition_in_progress_error(bool transition_under_way);

}  // namespace scrivlane::materials
