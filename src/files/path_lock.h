// Per-path locks: one mutex per file path for the whole process, serialising every
// read-modify-write of that file (the journal, material records, the other sidecar files).
//
// Paths are compared component by component ("a//b", "a/b/" and "a/./b" share one mutex;
// "a/../b" and "b" do not; nothing is resolved on disk), so two spellings of one file through a
// link or a ".." get different mutexes: callers pass the path in the form they open the file.
// An entry, once made, lives as long as the process.
#pragma once

#include <memory>
#include <mutex>
#include <string_view>

namespace scrivlane::files {

using PathMutex = std::shared_ptr<std::mutex>;

// The mutex of `path`. The caller locks it for the span of its access and unlocks it after;
// dropping the handle releases only the caller's reference. The registry's own lock is held only
// for the lookup, never while a caller waits for a per-path mutex.
PathMutex path_lock(std::string_view path);

}  // namespace scrivlane::files
