#include "platform/shell/exit_signals.h"

#include <pthread.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>

#include "base/named_thread.h"

namespace scrivlane::platform {

namespace {

sigset_t exit_signal_set() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGHUP);
  return set;
}

}  // namespace

base::OsResult<void> block_exit_signals() {
  const sigset_t set = exit_signal_set();
  if (int rc = pthread_sigmask(SIG_BLOCK, &set, nullptr); rc != 0) return base::os_fail(rc);
  return {};
}

base::OsResult<void> start_exit_signal_reader(std::shared_ptr<Shell> shell) {
  const sigset_t set = exit_signal_set();
  const int fd = signalfd(-1, &set, SFD_CLOEXEC);
  if (fd < 0) return base::os_fail(base::OsError::last());
  auto reader = base::NamedThread::start("exit-signals", [shell = std::move(shell), fd] {
    for (;;) {
      signalfd_siginfo info;
      const ssize_t n = read(fd, &info, sizeof info);
      if (n == static_cast<ssize_t>(sizeof info)) {
        shell->request_exit();
      } else if (n < 0 && errno != EINTR) {
        return;
      }
    }
  });
  if (!reader) {
    close(fd);
    return std::unexpected(std::move(reader.error()));
  }
  reader->detach();
  return {};
}

}  // namespace scrivlane::platform
