/*
 * Runs real shell commands through ChildProcess and inspects what they print and how they end. The
 * scripts report on themselves: their working folder, open descriptors and signal state come back
 * through the stdout pipe. The tests therefore need a system with /proc.
 */
#include "platform/child_process.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include <gtest/gtest.h>

#include "platform/testing/temp_dir.h"

namespace scrivlane::platform {
namespace {

// Returns when read() gives 0, which happens only after every copy of the write end is closed, or
// on an error other than EINTR.
std::string read_to_end(int fd) {
  std::string out;
  char buf[4096];
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return out;
    out.append(buf, static_cast<size_t>(n));
  }
}

ChildLaunch shell(std::string script) {
  ChildLaunch launch;
  launch.program = "sh";  // found on the search path
  launch.args = {"-c", std::move(script)};
  launch.stdout_mode = ChildStream::Pipe;
  return launch;
}

TEST(ChildProcessTest, PipesWorkingFolderAndExitCode) {
  testing::TempDir dir;
  ChildLaunch launch = shell("pwd; read line; echo \"got $line\"; echo oops >&2; exit 3");
  launch.working_folder = dir.path();
  launch.stdin_mode = ChildStream::Pipe;
  launch.stderr_mode = ChildStream::Pipe;
  auto child = ChildProcess::spawn(launch);
  ASSERT_TRUE(child) << child.error().text();
  ASSERT_TRUE(write_all(child->stdin_fd(), "hello\n"));
  child->close_stdin();
  // Reading one stream to its end before the other works because "oops" fits in the stderr pipe; a
  // script that filled that pipe would block and never close stdout.
  EXPECT_EQ(read_to_end(child->stdout_fd()), dir.path() + "\ngot hello\n");
  EXPECT_EQ(read_to_end(child->stderr_fd()), "oops\n");
  auto status = child->wait();
  ASSERT_TRUE(status);
  EXPECT_EQ(ChildProcess::exit_code(*status), 3);
  // A reaped child answers its stored status again.
  EXPECT_EQ(child->wait().value(), *status);
}

TEST(ChildProcessTest, NullStreamsAndNoPipeInherited) {
  // A first child's pipes must not reach a second child, nor the second child's own parent ends.
  ChildLaunch first = shell("sleep 5");
  first.stdin_mode = ChildStream::Pipe;
  first.stderr_mode = ChildStream::Pipe;
  auto other = ChildProcess::spawn(first);
  ASSERT_TRUE(other);
  ChildLaunch launch = shell("ls /proc/$$/fd; cat; echo end");
  launch.stdin_mode = ChildStream::Null;
  launch.stderr_mode = ChildStream::Null;
  auto child = ChildProcess::spawn(launch);
  ASSERT_TRUE(child);
  std::string listing = read_to_end(child->stdout_fd());
  ASSERT_TRUE(listing.ends_with("\nend\n")) << listing;  // the null device read as an empty input
  std::string names = "\n" + listing;
  // The first child is still sleeping, so its pipes are open in the parent. The newline put before
  // the listing lets a number match only as a whole line: "\n5\n" is not found in "\n15\n".
  for (int fd : {other->stdin_fd(), other->stdout_fd(), other->stderr_fd(), child->stdout_fd()}) {
    EXPECT_EQ(names.find("\n" + std::to_string(fd) + "\n"), std::string::npos) << fd;
  }
  EXPECT_EQ(ChildProcess::exit_code(child->wait().value()), 0);
}

TEST(ChildProcessTest, ChildStartsWithDefaultSignalsAndEmptyMask) {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction old_pipe {};
  ASSERT_EQ(sigaction(SIGPIPE, &ignore, &old_pipe), 0);
  sigset_t block, old_mask;
  sigemptyset(&block);
  sigaddset(&block, SIGUSR1);
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &block, &old_mask), 0);
  auto child = ChildProcess::spawn(shell("grep -E '^Sig(Blk|Ign)' /proc/self/status | tr -d ' \\t'"));
  // The parent's mask and SIGPIPE action are restored before the assertion, so a failed spawn
  // cannot leave them changed for later tests.
  pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  sigaction(SIGPIPE, &old_pipe, nullptr);
  ASSERT_TRUE(child);
  // Signals 32 and 33 belong to the C library and are left as they are.
  std::string lines = read_to_end(child->stdout_fd());
  // Each line is 7 characters of label, 16 hex digits and a newline, so 24, and two lines make 48.
  // The digits of the second line start at 24 + 7 = 31.
  ASSERT_EQ(lines.size(), 48u) << lines;
  EXPECT_EQ(lines.substr(0, 24), "SigBlk:0000000000000000\n");
  unsigned long long ignored = std::stoull(lines.substr(31, 16), nullptr, 16);
  // Signal n is bit n - 1, so 0x180000000 covers bits 31 and 32, the signals 32 and 33.
  EXPECT_EQ(ignored & ~0x180000000ULL, 0u) << lines;
  (void)child->wait();
}

TEST(ChildProcessTest, MissingProgramAndKill) {
  ChildLaunch missing;
  missing.program = "scrivlane-no-such-program";
  auto none = ChildProcess::spawn(missing);
  ASSERT_FALSE(none);
  EXPECT_TRUE(none.error().is(ENOENT));

  auto child = ChildProcess::spawn(shell("sleep 30"));
  ASSERT_TRUE(child);
  // The child is still sleeping, so the call succeeds with an empty optional, which is different
  // from an error.
  EXPECT_FALSE(child->try_wait().value().has_value());
  child->kill();
  int status = child->wait().value();
  EXPECT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGKILL);
}

}  // namespace
}  // namespace scrivlane::platform
