#include "engines/engine_process.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "engines/testing/sleeping_engines.h"
#include "platform/testing/temp_dir.h"

namespace scrivlane::engines {
namespace {

std::string status_line(pid_t pid, std::string_view name) {
  std::string status = platform::testing::read_text("/proc/" + std::to_string(pid) + "/status");
  size_t at = status.find("\n" + std::string(name) + ":");
  EXPECT_NE(at, std::string::npos) << name;
  size_t start = status.find_first_not_of(" \t", at + name.size() + 2);
  return status.substr(start, status.find('\n', start) - start);
}

TEST(EngineChild, HoldsOnlyItsStandardStreamsAndNoIgnoredOrBlockedSignal) {
  // The core ignores SIGPIPE and may block signals on its threads; it holds descriptors of its
  // own (here a pipe and another engine's pipe), and may have been started holding one open
  // without close-on-exec.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction old_pipe {};
  ASSERT_EQ(sigaction(SIGPIPE, &ignore, &old_pipe), 0);
  sigset_t block, old_mask;
  sigemptyset(&block);
  sigaddset(&block, SIGUSR1);
  sigaddset(&block, SIGTERM);
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &block, &old_mask), 0);
  int own[2];
  ASSERT_EQ(::pipe2(own, O_CLOEXEC), 0);
  const int inherited = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(inherited, 3);
  platform::ChildProcess first = testing::spawn_sleeping_child();
  platform::ChildProcess child = testing::spawn_sleeping_child();
  pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  sigaction(SIGPIPE, &old_pipe, nullptr);

  // The new image's loader holds a descriptor of its own for a moment while it reads the
  // libraries, so the listing is taken again until it holds the standard streams alone; an
  // inherited descriptor never goes away, and is still there when the deadline passes.
  const std::set<std::string> standard{"0", "1", "2"};
  std::set<std::string> fds;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  for (;;) {
    fds.clear();
    for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(child.pid()) + "/fd")) {
      fds.insert(entry.path().filename().string());
    }
    if (fds == standard || std::chrono::steady_clock::now() > deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(fds, standard);
  EXPECT_EQ(status_line(child.pid(), "SigBlk"), "0000000000000000");
  // Signals 32 and 33 belong to the C library.
  EXPECT_EQ(std::stoull(status_line(child.pid(), "SigIgn"), nullptr, 16) & ~0x180000000ULL, 0u);
  ::close(inherited);
  ::close(own[0]);
  ::close(own[1]);
}

}  // namespace
}  // namespace scrivlane::engines
