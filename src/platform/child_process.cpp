/*
 * Starts a child with posix_spawn and manages its pipes and its end. spawn() collects file actions
 * and signal attributes, creates the pipes, starts the program and hands the parent's pipe ends to
 * a ChildProcess. That object owns the descriptors and the process id until they are closed,
 * released, reaped or moved away. The reaped flag and stored status make sure that the id is not
 * used again after the child was collected.
 */
#include "platform/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

extern char** environ;

namespace scrivlane::platform {

namespace {

// Resetting to -1 makes a second call harmless; otherwise it could close an unrelated descriptor
// that has since received the same number.
void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// The file actions and attributes of one spawn, released on every road.
struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  // The flags record which objects were initialised, since destroying an uninitialised one is
  // undefined. If the second init fails, only the first is destroyed.
  bool actions_ready = false;
  bool attr_ready = false;
  ~SpawnSetup() {
    if (actions_ready) posix_spawn_file_actions_destroy(&actions);
    if (attr_ready) posix_spawnattr_destroy(&attr);
  }
};

}  // namespace

base::OsResult<ChildProcess> ChildProcess::spawn(const ChildLaunch& launch) {
  SpawnSetup setup;
  if (int rc = posix_spawn_file_actions_init(&setup.actions); rc != 0) return base::os_fail(rc);
  setup.actions_ready = true;
  if (int rc = posix_spawnattr_init(&setup.attr); rc != 0) return base::os_fail(rc);
  setup.attr_ready = true;

  sigset_t all;
  sigfillset(&all);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&setup.attr, &all);
  posix_spawnattr_setsigmask(&setup.attr, &none);
  posix_spawnattr_setflags(&setup.attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  // Parent ends and child ends of the pipes; the child ends are closed here after the spawn.
  int parent_end[3] = {-1, -1, -1};
  int child_end[3] = {-1, -1, -1};
  auto close_pipes = [&] {
    for (int i = 0; i < 3; ++i) {
      close_fd(parent_end[i]);
      close_fd(child_end[i]);
    }
  };
  const ChildStream modes[3] = {launch.stdin_mode, launch.stdout_mode, launch.stderr_mode};
  for (int i = 0; i < 3; ++i) {
    if (modes[i] == ChildStream::Pipe) {
      int fds[2];
      if (::pipe2(fds, O_CLOEXEC) != 0) {
        // Saved before the cleanup, because close() may overwrite errno.
        int err = errno;
        close_pipes();
        return base::os_fail(err);
      }
      // fds[0] reads, fds[1] writes; the child reads its standard input.
      parent_end[i] = i == 0 ? fds[1] : fds[0];
      child_end[i] = i == 0 ? fds[0] : fds[1];
      // The copy made by dup2 is not close-on-exec, so the stream survives the exec while the
      // original pipe ends do not. File actions run in the order they are added, so this must come
      // before the closing of everything from 3 up.
      posix_spawn_file_actions_adddup2(&setup.actions, child_end[i], i);
    } else if (modes[i] == ChildStream::Null) {
      posix_spawn_file_actions_addopen(&setup.actions, i, "/dev/null", i == 0 ? O_RDONLY : O_WRONLY, 0);
    }
  }
  // Descriptors above 2 that the process received open from whoever started it (the core's own
  // are close-on-exec) do not reach the child either.
  posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3);
  if (!launch.working_folder.empty())
    posix_spawn_file_actions_addchdir_np(&setup.actions, launch.working_folder.c_str());

  // The pointers refer to strings in `launch`, which outlive the call, and the list has to end
  // with a null pointer.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(launch.program.c_str()));
  for (const std::string& a : launch.args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  pid_t pid = -1;
  int rc = posix_spawnp(&pid, launch.program.c_str(), &setup.actions, &setup.attr, argv.data(), environ);
  // The parent must drop the child's ends whether or not the spawn worked. While it held the write
  // end of the child's output, reading that output would never reach its end.
  for (int i = 0; i < 3; ++i) close_fd(child_end[i]);
  if (rc != 0) {
    close_pipes();
    return base::os_fail(rc);
  }
  ChildProcess child;
  child.pid_ = pid;
  child.stdin_fd_ = parent_end[0];
  child.stdout_fd_ = parent_end[1];
  child.stderr_fd_ = parent_end[2];
  return child;
}

// The source is left with pid -1 and no descriptors, so its destructor neither kills nor waits for
// the child that moved here.
ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      reaped_(other.reaped_),
      status_(other.status_),
      stdin_fd_(std::exchange(other.stdin_fd_, -1)),
      stdout_fd_(std::exchange(other.stdout_fd_, -1)),
      stderr_fd_(std::exchange(other.stderr_fd_, -1)) {}

// Destroying the old value first closes its pipes and kills and reaps a child it still holds. The
// self check is needed because otherwise the object would destroy what it is about to take over.
ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    this->~ChildProcess();
    new (this) ChildProcess(std::move(other));
  }
  return *this;
}

ChildProcess::~ChildProcess() {
  close_all();
  if (pid_ > 0 && !reaped_) {
    // The kill comes before the blocking wait, so dropping a handle does not last as long as the
    // child would have run.
    kill();
    (void)wait();
  }
}

void ChildProcess::close_all() {
  close_fd(stdin_fd_);
  close_fd(stdout_fd_);
  close_fd(stderr_fd_);
}

void ChildProcess::close_stdin() { close_fd(stdin_fd_); }
void ChildProcess::close_stdout() { close_fd(stdout_fd_); }
void ChildProcess::close_stderr() { close_fd(stderr_fd_); }
int ChildProcess::release_stdin() { return std::exchange(stdin_fd_, -1); }
int ChildProcess::release_stdout() { return std::exchange(stdout_fd_, -1); }
int ChildProcess::release_stderr() { return std::exchange(stderr_fd_, -1); }

void ChildProcess::kill() {
  // Once the child is reaped the system may give its id to another process, which the signal would
  // then hit.
  if (pid_ <= 0 || reaped_) return;
  while (::kill(pid_, SIGKILL) != 0 && errno == EINTR) {
  }
}

base::OsResult<int> ChildProcess::wait() {
  if (reaped_) return status_;
  if (pid_ <= 0) return base::os_fail(ECHILD);
  int status = 0;
  while (true) {
    pid_t r = ::waitpid(pid_, &status, 0);
    if (r == pid_) break;
    if (r < 0 && errno == EINTR) continue;
    return base::os_fail(errno);
  }
  reaped_ = true;
  status_ = status;
  return status;
}

// With WNOHANG, waitpid answers 0 while the child runs, which becomes an empty optional. When the
// child has ended, this call reaps it, so the status is stored for later calls to wait().
base::OsResult<std::optional<int>> ChildProcess::try_wait() {
  if (reaped_) return std::optional<int>(status_);
  int status = 0;
  while (true) {
    pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == 0) return std::optional<int>();
    if (r == pid_) break;
    if (r < 0 && errno == EINTR) continue;
    return base::os_fail(errno);
  }
  reaped_ = true;
  status_ = status;
  return std::optional<int>(status);
}

// On Linux a child that ends with exit 3 has the wait status 0x300, which gives 3; one killed by
// SIGKILL has 9, which gives none.
std::optional<int> ChildProcess::exit_code(int wait_status) {
  if (WIFEXITED(wait_status)) return WEXITSTATUS(wait_status);
  return std::nullopt;
}

base::OsResult<void> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return base::os_fail(errno);
    }
    // A write may take only part of the bytes: if 4 of 10 are accepted, the loop goes on with the
    // remaining 6.
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

}  // namespace scrivlane::platform
