// Where a document's discussion records live, the discussion id rule, and rewriting a record's
// anchor under the discussion's io lock.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "discussions/record/discussion_file.h"

namespace scrivlane::discussions {

// 1 to 64 bytes, each an ASCII letter, digit, "-" or "_"; else "invalid discussion id".
base::Result<void> validate_discussion_id(std::string_view id);

// The folder "discussions" in the sidecar folder of `document_path`; "document has no parent
// directory" when the path yields none. The disk is not touched.
base::Result<std::string> discussions_dir(std::string_view document_path);

// Gives the record of `record.id` the new anchor and anchor title and writes it, under the
// discussion's io lock: nothing is written when the discussion was deleted by this process. When
// the discussion is live, its in-memory record is changed instead (updated_at set to now) and a
// copy of it is written, the caller's record being dropped; a failed write puts the old anchor and
// title back in memory. Errors: the folder's text, "discussion io lock poisoned", "discussion data
// poisoned", or the write's "rv:write-failed {text}".
base::Result<void> rewrite_discussion_anchor(std::string_view document_path, record::DiscussionFile record,
                                             std::string_view anchor, std::string_view anchor_title);

}  // namespace scrivlane::discussions
