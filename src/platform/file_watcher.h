// A watch on one folder over inotify: the layer the document watcher runs on.
//
// The watch covers the folder's own entries (not its subfolders) with IN_CREATE, IN_CLOSE_WRITE,
// IN_MODIFY, IN_MOVED_TO, IN_DELETE, IN_MOVED_FROM, IN_DELETE_SELF and IN_MOVE_SELF. A reader
// thread ("file-watcher") reads the kernel's events and hands each read's worth to the handler as
// one batch, in the kernel's order. When the kernel's queue overflowed, or the folder itself was
// moved, removed or unmounted, events may have been lost: the batch then carries a Rescan event,
// which means "any file of the folder may have changed".
//
// The reader thread is stopped through an eventfd. Stopping waits for a handler call in progress
// to return, so it must not be done while holding a lock that the handler takes; stopping from
// the handler itself (on the reader thread) does not wait and ends the thread after that call.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/os_error.h"

namespace scrivlane::platform {

enum class FileEventKind {
  Create,  // created, or moved into the folder (a rename over a file included)
  Modify,  // written, or closed after writing
  Remove,  // deleted, or moved out of the folder
  Rescan,  // events were lost or the folder itself went away: anything may have changed
};

struct FileEvent {
  FileEventKind kind = FileEventKind::Modify;
  // The folder as given to `watch` joined with the entry's name; for Rescan the folder, or empty
  // after a queue overflow.
  std::string path;

  friend bool operator==(const FileEvent&, const FileEvent&) = default;
};

// What one read of the kernel's queue brought: events, or the error that ended the watch.
struct FileWatchBatch {
  std::vector<FileEvent> events;
  std::optional<std::string> error;
};

// Called on the reader thread, one batch at a time. Exceptions it throws are swallowed.
using FileWatchHandler = std::function<void(const FileWatchBatch&)>;

class FileWatcher {
 public:
  // A watcher that watches nothing yet: the inotify instance and the stop eventfd exist, no
  // thread runs. Fails with the system's error (for example EMFILE).
  static base::OsResult<std::unique_ptr<FileWatcher>> create(FileWatchHandler handler);

  // Stops the watcher (see stop).
  ~FileWatcher();
  FileWatcher(const FileWatcher&) = delete;
  FileWatcher& operator=(const FileWatcher&) = delete;

  // Watches `folder` (not recursively) and starts the reader thread. Called at most once; fails
  // with the system's error (ENOTDIR when `folder` is not a folder, ENOENT, ...) and EALREADY on
  // a second call.
  base::OsResult<void> watch(std::string_view folder);

  // Ends the watch: no handler call starts after this returns. Waits for a call in progress,
  // unless called on the reader thread itself. Idempotent.
  void stop();

 private:
  struct State;
  explicit FileWatcher(std::shared_ptr<State> state);
  std::shared_ptr<State> state_;
};

}  // namespace scrivlane::platform
