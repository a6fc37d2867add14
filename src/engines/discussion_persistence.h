// Saving discussion records: the persist of a live discussion, the tombstone that keeps a deleted
// discussion deleted, and the durable write of one record file.
#pragma once

#include <string_view>

#include "base/error.h"
#include "engines/discussion_runtime.h"
#include "engines/live_discussion.h"

namespace scrivlane::engines {

// Saves the live record: under the runtime's io lock ("discussion io lock poisoned"), writes
// nothing and succeeds when the discussion is tombstoned; otherwise, under the discussion lock
// ("discussion state lock poisoned"), sets updated_at to now and copies the record, then writes
// the copy without that lock (write_discussion_file). updated_at keeps its new value when the
// write fails.
base::Result<void> persist_discussion(LiveDiscussion& live);

// persist_discussion with its error dropped: for saves whose failure the writer is not told of
// (an engine session stored, an ordinary turn recorded).
void save_discussion_quietly(LiveDiscussion& live);

// Whether the discussion of `path` was deleted by this process and its file has not come back.
// `io` is the value of the runtime's io lock, which the caller holds. A file found again (links
// followed) clears the tombstone.
bool discussion_tombstoned(DiscussionIo& io, std::string_view path);

// Creates the record's folder with its parents (a symbolic link at that folder or at the sidecar
// folder is refused, see files::create_record_folder), then replaces the file through the staging file
// named by the path with its extension replaced by "json.tmp~" ("{id}.json.tmp~"). Any failure
// removes the staging file and is "rv:write-failed {system text}"; the old file is unchanged.
// Callers hold the discussion's io lock.
base::Result<void> write_discussion_file(std::string_view path, std::string_view bytes);

}  // namespace scrivlane::engines
