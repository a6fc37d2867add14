// The durable replacement of a record file (material records, discussion records, the ignore
// list): the bytes go into a staging file that the caller names, are flushed to the device, and
// the staging file is renamed over the target. A reader sees the old file or the whole new one.
//
// The staging file lies in a sidecar folder, which travels with the document and may come from
// anywhere, so it is opened the way every sidecar file is written: no symbolic link at its path
// is followed, the open never blocks (a FIFO planted there does not hang the caller), and only a
// regular file with a single link is used (a planted hard link never lets the write reach a file
// elsewhere). It is truncated only after those checks. When the target is already a regular
// file, the staging file gets the target's permission bits before any byte is written, so a
// record the user restricted stays restricted; a new record gets 0666 less the umask.
//
// No lock is held here; callers serialise writes to one target (a record's per-path lock, a
// discussion's io lock).
#pragma once

#include <string_view>

#include "base/os_error.h"

namespace scrivlane::files {

// Writes `bytes` to `staging`, flushes it (fsync, repeated while interrupted), closes it and
// renames it over `target`. After the rename the containing folder is flushed as well; a failure
// of that flush is ignored, since the record is already in place.
//
// Failures are the system's error, or one of the messages "not a regular file" and "file has
// more than one link" (something other than a plain file stands at the staging path), or "failed
// to write whole buffer". On any failure the target is unchanged and the staging file is left
// for the caller, who removes it.
base::OsResult<void> write_file_durably(std::string_view target, std::string_view staging, std::string_view bytes);

// Creates the folder of a kind of record inside a sidecar folder ("materials", "discussions"),
// with every missing parent, like platform::create_folders. A symbolic link standing at the
// folder's own path or at its parent's (the sidecar folder) is refused with ELOOP ("Too many
// levels of symbolic links (os error 40)") rather than followed, so that records are never
// written into a folder elsewhere.
base::OsResult<void> create_record_folder(std::string_view folder);

}  // namespace scrivlane::files
