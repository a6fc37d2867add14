// The mode file of a custom discussion mode, read when a discussion is spawned in it.
#pragma once

#include <string_view>

#include "base/error.h"
#include "modes/mode_file.h"

namespace scrivlane::discussions::commands {

// The mode `name` (a valid mode name) from its file in the modes folder: "{name}.md"; when that
// file is missing, the folder's first entry in sort_mode_entries order named `name`, "." and "md"
// in another letter case (the listing names modes after such files, so they must spawn too).
// The modes folder's own failure is its text; a missing, unreadable, non-UTF-8 or faulty file is
// "rv:discussion-spawn-failed mode {name}: {reason}".
base::Result<modes::DiscussionMode> read_custom_mode(std::string_view name);

}  // namespace scrivlane::discussions::commands
