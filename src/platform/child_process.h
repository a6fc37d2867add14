// A child process started from a program and its arguments, with each standard stream inherited,
// piped to the parent or connected to the null device.
//
// Every descriptor the parent opens is close-on-exec, and the child closes every descriptor above 2
// it would still inherit (one the process was started with), so it holds only 0, 1 and 2; the
// child starts with default signal actions and an empty signal mask, whatever the parent set.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/os_error.h"

namespace scrivlane::platform {

enum class ChildStream { Inherit, Pipe, Null };

struct ChildLaunch {
  // A program name without a slash is looked for on the search path (PATH); a name with a slash
  // is used as it is (relative to the working folder when relative).
  std::string program;
  // The arguments after the program name (the child's argv[0] is `program`).
  std::vector<std::string> args;
  // The child's working folder; empty keeps the parent's.
  std::string working_folder;
  ChildStream stdin_mode = ChildStream::Inherit;
  ChildStream stdout_mode = ChildStream::Inherit;
  ChildStream stderr_mode = ChildStream::Inherit;
};

// A started child. Dropping it without a wait kills it (SIGKILL) and reaps it, so no child
// outlives its handle unnoticed. Not thread-safe: one thread drives a handle at a time.
class ChildProcess {
 public:
  // Starts the child; fails with the system's error (a missing program is ENOENT).
  static base::OsResult<ChildProcess> spawn(const ChildLaunch& launch);

  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ~ChildProcess();

  pid_t pid() const { return pid_; }
  // The parent's ends of the piped streams, -1 when that stream is not piped or was closed.
  int stdin_fd() const { return stdin_fd_; }
  int stdout_fd() const { return stdout_fd_; }
  int stderr_fd() const { return stderr_fd_; }
  // Closes the parent's end of a pipe (the child then reads the end of its input).
  void close_stdin();
  void close_stdout();
  void close_stderr();
  // Gives the descriptor to the caller, who then closes it; -1 afterwards here.
  int release_stdout();
  int release_stderr();
  int release_stdin();

  // Sends SIGKILL; nothing happens once the child was reaped. Interrupted calls are repeated.
  void kill();
  // Waits for the child to end and answers its wait status (as waitpid gives it); repeated on
  // EINTR; answers the stored status once reaped.
  base::OsResult<int> wait();
  // The wait status when the child has ended, none while it runs.
  base::OsResult<std::optional<int>> try_wait();

  // The exit code of a normally ended child, or none (killed by a signal).
  static std::optional<int> exit_code(int wait_status);

 private:
  ChildProcess() = default;
  void close_all();

  pid_t pid_ = -1;
  bool reaped_ = false;
  int status_ = 0;
  int stdin_fd_ = -1;
  int stdout_fd_ = -1;
  int stderr_fd_ = -1;
};

// Writes all of `bytes` to `fd`, repeating short and interrupted writes; the system's error when a
// write fails (EPIPE when the reader is gone: the process ignores SIGPIPE).
base::OsResult<void> write_all(int fd, std::string_view bytes);

}  // namespace scrivlane::platform
