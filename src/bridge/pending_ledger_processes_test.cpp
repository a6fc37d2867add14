// The ledger shared by processes: appends from two processes at once, and appends killed at
// random moments.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bridge/pending_ledger.h"
#include "platform/testing/temp_dir.h"

namespace scrivlane::bridge {
namespace {

using platform::testing::read_text;
using platform::testing::TempDir;

// Holds the mutex before the file lock, which is the ledger's lock order. `file` is declared after
// `lock`, so it closes first and the file lock is gone before the mutex is free. A failed read
// gives an empty list, which the callers' size checks then report.
std::vector<nlohmann::json> read_locked(const std::string& ledger) {
  std::lock_guard lock(pending_ledger_mutex());
  auto file = lock_pending_ledger(ledger);
  EXPECT_TRUE(file.has_value());
  auto lines = read_pending_ledger(ledger);
  EXPECT_TRUE(lines.has_value()) << lines.error().text();
  return lines ? *lines : std::vector<nlohmann::json>{};
}

// Runs `body` in a child process that first waits until the parent closes the write end of the
// pipe `gate`; the child ends with status 0 when `body` returns true.
pid_t fork_child(const int (&gate)[2], const std::function<bool()>& body) {
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  ::close(gate[1]);
  // The read returns 0 only when no process holds the write end any more. That is why the child
  // has just closed its inherited copy: with it open, the child would wait for itself.
  char byte = 0;
  while (::read(gate[0], &byte, 1) < 0 && errno == EINTR) {
  }
  ::_exit(body() ? 0 : 1);
}

// Gives the raw status: 0 means an exit with status 0, so comparing it with 0 also catches a child
// that died of a signal.
int wait_status(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

TEST(PendingLedgerProcessesTest, TwoProcessesAppendingAtOnceKeepEveryLineWhole) {
  TempDir dir;
  const std::string ledger = dir / "pending-injects.jsonl";
  int gate[2];
  ASSERT_EQ(::pipe(gate), 0);
  std::vector<pid_t> children;
  for (const std::string run : {"101-1", "202-2"}) {
    // Capturing by reference is enough, because the fork happens inside the call and the child
    // works on its own copy of `run` and `gate`.
    children.push_back(fork_child(gate, [&] {
      for (int i = 0; i < 500; ++i) {
        if (!append_pending_inject_record(
                ledger, {"idea", run, std::nullopt, "第" + std::to_string(i), std::to_string(i), 1})) {
          return false;
        }
      }
      return true;
    }));
  }
  ::close(gate[1]);  // both start now
  for (pid_t child : children) EXPECT_EQ(wait_status(child), 0);
  ::close(gate[0]);

  const std::string text = read_text(ledger);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1000);
  const auto lines = read_locked(ledger);
  ASSERT_EQ(lines.size(), 1000u);
  // The ticket due next for each run, starting at 0. The runs may interleave freely, but each must
  // keep its own order: 101-1/0, 202-2/0, 101-1/1 passes, while 101-1/1 before 101-1/0 fails.
  std::map<std::string, int> next;
  for (const auto& line : lines) {
    const InjectKey key = pending_entry_key(line);
    EXPECT_EQ(key.ticket, std::to_string(next[key.run]++)) << key.run;
  }
  EXPECT_EQ(next["101-1"], 500);
  EXPECT_EQ(next["202-2"], 500);
}

TEST(PendingLedgerProcessesTest, AppendsKilledAtRandomMomentsTearAtMostOneLineEach) {
  TempDir dir;
  const std::string ledger = dir / "pending-injects.jsonl";
  // 2709 characters of three bytes, 8127 in all, so that a kill may cut a line in its middle or
  // inside a character.
  std::string chinese;
  while (chinese.size() + 3 <= 8 * 1024 - 64) chinese += "中";
  std::mt19937 random(36);
  std::uniform_int_distribution<int> delay_us(0, 20'000);
  for (int kill = 1; kill <= 24; ++kill) {
    SCOPED_TRACE(kill);
    int gate[2];
    // The child reports here once it runs, so the random delay counts from its first appends and
    // not from the fork.
    int started[2];
    ASSERT_EQ(::pipe(gate), 0);
    ASSERT_EQ(::pipe(started), 0);
    const pid_t child = fork_child(gate, [&] {
      const char byte = 1;
      if (::write(started[1], &byte, 1) != 1) return false;
      for (uint64_t i = 0;; ++i) {
        (void)append_pending_inject_record(ledger, {"idea", "7-7", std::nullopt, chinese, std::to_string(i), i});
      }
    });
    ::close(gate[1]);
    char byte = 0;
    ASSERT_EQ(::read(started[0], &byte, 1), 1);
    ::usleep(static_cast<useconds_t>(delay_us(random)));
    ASSERT_EQ(::kill(child, SIGKILL), 0);
    // The append loop has no end of its own, so death by signal is the expected outcome. Waiting
    // here also ensures that the child is gone before the ledger is read.
    EXPECT_TRUE(WIFSIGNALED(wait_status(child)));
    for (int fd : {gate[0], started[0], started[1]}) ::close(fd);

    const std::string text = read_text(ledger);
    // Counts the non-empty stretches between LFs, an unfinished last one included: "a\n\nb" gives
    // 2.
    size_t segments = 0;
    for (size_t at = 0; at < text.size();) {
      const size_t lf = text.find('\n', at);
      segments += lf != at;
      at = lf == std::string::npos ? text.size() : lf + 1;
    }
    const auto lines = read_locked(ledger);
    // The ledger grows over all rounds, so the torn lines add up to at most one per kill. A line
    // that lost only its LF still parses and is not counted as torn.
    EXPECT_LE(segments - lines.size(), static_cast<size_t>(kill));

    // The next append after a kill gives a line of its own that parses.
    ASSERT_TRUE(append_pending_inject_record(ledger, {"idea", "8-8", std::nullopt, chinese, std::to_string(kill), 0}));
    const auto after = read_locked(ledger);
    ASSERT_EQ(after.size(), lines.size() + 1);
    EXPECT_EQ(pending_entry_key(after.back()), (InjectKey{"8-8", std::to_string(kill)}));
  }
}

}  // namespace
}  // namespace scrivlane::bridge
