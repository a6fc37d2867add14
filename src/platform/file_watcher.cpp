/*
 * Turns the inotify records of one folder into batches of FileEvents on a thread of its own.
 * `create` opens the two descriptors and `watch` adds the folder and starts the thread, whose loop
 * polls, reads, decodes and delivers until `stop` sets the flag and writes to the eventfd. State
 * is shared between the FileWatcher and the thread's closure, so it outlives a watcher destroyed
 * inside its own handler. The sequence runs once: after `stop`, `watch` is refused.
 */
#include "platform/file_watcher.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "base/named_thread.h"
#include "base/path.h"

namespace scrivlane::platform {

namespace {

// IN_ONLYDIR is a flag, not an event: it makes the kernel refuse a path that is no folder with
// ENOTDIR.
constexpr uint32_t kMask = IN_CREATE | IN_CLOSE_WRITE | IN_MODIFY | IN_MOVED_TO | IN_DELETE | IN_MOVED_FROM |
                           IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

// The watcher whose reader thread this is, if any.
thread_local const void* t_reader_of = nullptr;

}  // namespace

struct FileWatcher::State {
  FileWatchHandler handler;
  int inotify_fd = -1;
  int stop_fd = -1;
  std::string folder;
  // Set once and never cleared. Atomic because the reader checks it without taking `mu`.
  std::atomic<bool> stopping{false};
  std::mutex mu;  // guards thread and started; never held while joining
  base::NamedThread thread;
  bool started = false;

  ~State() {
    if (inotify_fd >= 0) ::close(inotify_fd);
    if (stop_fd >= 0) ::close(stop_fd);
  }

  // The events of one read; appends nothing for records that matter to no one (IN_IGNORED).
  void decode(const char* data, size_t size, std::vector<FileEvent>& out) const {
    size_t at = 0;
    while (at + sizeof(inotify_event) <= size) {
      inotify_event ev;
      std::memcpy(&ev, data + at, sizeof ev);
      const char* name = data + at + sizeof(inotify_event);
      // `len` counts the NUL padding after the name: with a 16-byte header and `len` 16, the next
      // record starts 32 bytes on, while strnlen ends the name "a.md" at 4.
      at += sizeof(inotify_event) + ev.len;
      // Overflow and folder records carry no name, so both must be handled before the `len == 0`
      // test, which would drop them.
      if (ev.mask & IN_Q_OVERFLOW) {
        out.push_back({FileEventKind::Rescan, {}});
        continue;
      }
      if (ev.mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT)) {
        out.push_back({FileEventKind::Rescan, folder});
        continue;
      }
      if (ev.len == 0) continue;
      std::string path = base::join_path(folder, std::string_view(name, ::strnlen(name, ev.len)));
      if (ev.mask & (IN_CREATE | IN_MOVED_TO)) {
        out.push_back({FileEventKind::Create, std::move(path)});
      } else if (ev.mask & (IN_DELETE | IN_MOVED_FROM)) {
        out.push_back({FileEventKind::Remove, std::move(path)});
      } else if (ev.mask & (IN_MODIFY | IN_CLOSE_WRITE)) {
        out.push_back({FileEventKind::Modify, std::move(path)});
      }
    }
  }

  void deliver(const FileWatchBatch& batch) {
    if (stopping.load()) return;
    try {
      handler(batch);
    } catch (...) {
      // A failing handler must not end the watch.
    }
  }

  void run() {
    t_reader_of = this;
    // Large enough for many records at once; aligned for inotify_event.
    alignas(inotify_event) static thread_local char buffer[64 * 1024];
    for (;;) {
      pollfd fds[2] = {{stop_fd, POLLIN, 0}, {inotify_fd, POLLIN, 0}};
      int ready = ::poll(fds, 2, -1);
      if (stopping.load()) return;
      if (ready < 0) {
        if (errno == EINTR) continue;
        deliver(FileWatchBatch{{}, base::os_error_text(errno)});
        return;
      }
      // The eventfd is never read, so once written it stays readable and no later poll can block.
      if (fds[0].revents != 0) return;
      if (fds[1].revents == 0) continue;
      ssize_t n = ::read(inotify_fd, buffer, sizeof buffer);
      if (n < 0) {
        if (errno == EINTR || errno == EAGAIN) continue;
        deliver(FileWatchBatch{{}, base::os_error_text(errno)});
        return;
      }
      FileWatchBatch batch;
      decode(buffer, static_cast<size_t>(n), batch.events);
      if (!batch.events.empty()) deliver(batch);
    }
  }
};

FileWatcher::FileWatcher(std::shared_ptr<State> state) : state_(std::move(state)) {}

base::OsResult<std::unique_ptr<FileWatcher>> FileWatcher::create(FileWatchHandler handler) {
  auto state = std::make_shared<State>();
  state->handler = std::move(handler);
  state->inotify_fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (state->inotify_fd < 0) return base::os_fail(base::OsError::last());
  state->stop_fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (state->stop_fd < 0) return base::os_fail(base::OsError::last());
  return std::unique_ptr<FileWatcher>(new FileWatcher(std::move(state)));
}

FileWatcher::~FileWatcher() { stop(); }

base::OsResult<void> FileWatcher::watch(std::string_view folder) {
  // Held until the thread handle is stored, so a handler that calls `stop` at once waits here and
  // then finds a thread to detach.
  std::lock_guard lock(state_->mu);
  if (state_->started || state_->stopping.load()) return base::os_fail(EALREADY);
  std::string path(folder);
  if (::inotify_add_watch(state_->inotify_fd, path.c_str(), kMask) < 0) {
    return base::os_fail(base::OsError::last());
  }
  // Set before the thread starts, because `decode` reads it without the lock.
  state_->folder = std::move(path);
  // The thread keeps the state (and so the descriptors) alive until it ends.
  auto thread = base::NamedThread::start("file-watcher", [state = state_] { state->run(); });
  if (!thread) {
    state_->folder.clear();
    return std::unexpected(std::move(thread.error()));
  }
  state_->started = true;
  state_->thread = std::move(*thread);
  return {};
}

void FileWatcher::stop() {
  // The handle is moved out and joined after the lock is released: a handler in progress may
  // itself call `stop`, which needs `mu`, and would deadlock with a join made under it.
  base::NamedThread thread;
  {
    std::lock_guard lock(state_->mu);
    // The flag goes up before the eventfd is written, so the woken loop sees it.
    if (state_->stopping.exchange(true)) return;
    uint64_t one = 1;
    // One write cannot overflow the counter; the thread also checks `stopping`.
    (void)!::write(state_->stop_fd, &one, sizeof one);
    thread = std::move(state_->thread);
  }
  if (!thread.joinable()) return;
  if (t_reader_of == state_.get()) {
    thread.detach();  // the handler stops its own watcher: the loop ends once it returns
  } else {
    thread.join();
  }
}

}  // namespace scrivlane::platform
