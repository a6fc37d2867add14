// The one mapping of the discussion layer's error texts to the wire errors the page receives.
#pragma once

#include "base/error.h"
#include "ipc/command_error.h"

namespace scrivlane::discussions {

// Never with data:
//   - a code ("rv:{code} {detail}"): read-failed, write-failed, discussion-cli-missing,
//     discussion-key-missing, discussion-spawn-failed, discussion-engine-stopped and
//     discussion-web-unsupported are kept with their detail (none when empty); any other code is
//     "discussion-failed" with the whole text, prefix included;
//   - a plain text, kept whole as the detail: exactly "discussion is owned by another pane" is
//     "stale-pane"; a text beginning "unknown ", "invalid ", "no document", "discussion is not
//     live", "discussion is closing", "discussion belongs", "discussion is owned", "cannot read
//     discussion:", "bad discussion file:", "discussion id mismatch" or "the anchor node" is
//     "invalid-target"; anything else "discussion-failed".
ipc::V2CommandError discussion_error_to_wire(base::Error error);

}  // namespace scrivlane::discussions
