/*
 * Runs run_gh against small shell scripts that stand in for the client. One table covers the
 * answers and the passing over of candidates, and two further tests cover the limit: a client that
 * outlives it, and one that exits while another process holds its pipes. Scripts leave process ids
 * and markers in files, so that a test can look at processes after the run.
 */
#include "update/gh_runner.h"

#include <signal.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "platform/testing/temp_dir.h"
#include "update/testing/fake_gh.h"
#include "update/update_error.h"

namespace scrivlane::update {
namespace {

using namespace std::chrono_literals;
using platform::testing::TempDir;
using testing::write_script;

// Polls for up to 500 × 10 ms = 5 s, since the script may not have written the file yet. The
// answer 0 means no id was found; callers must check for it, because kill with pid 0 signals the
// caller's own process group.
pid_t read_pid(const std::string& path) {
  for (int i = 0; i < 500; ++i) {
    std::ifstream in(path);
    pid_t pid = 0;
    if (in >> pid && pid > 0) return pid;
    std::this_thread::sleep_for(10ms);
  }
  return 0;
}

// Each case runs without a limit and under a generous one: both ways of reading a child give the
// same answers.
TEST(GhRunner, CandidatesAndTheirAnswers) {
  TempDir dir;
  const std::string missing = dir / "missing-gh";
  // Passed over because of the text in its error output; the status 127 alone would end the run as
  // a failure.
  const std::string not_found =
      write_script(dir, "not-found", "echo 'sh: 1: gh: command not found, try again' >&2\nexit 127\n");
  const std::string out = write_script(dir, "out", "printf 'out\\n'\n");
  const std::string args = write_script(dir, "args", "printf '%s|%s' \"$1\" \"$2\"\n");
  const std::string two_lines = write_script(dir, "two-lines", "printf 'a\\r\\nb\\n' >&2\necho ignored\nexit 1\n");
  const std::string silent = write_script(dir, "silent", "exit 1\n");
  // Octal 377 is the byte 0xFF, which no valid UTF-8 contains, so the answer holds U+FFFD (EF BF
  // BD) in its place.
  const std::string invalid = write_script(dir, "invalid", "printf 'x\\377\\n'\n");
  const std::string not_executable = dir.write("plain-file", "#!/bin/sh\necho never\n");

  struct Case {
    std::vector<std::string> candidates;
    std::string answer;  // the output, or the error text
    bool ok;
  };
  // The order within a row matters: `not_found` before `out` still reaches `out`, while
  // `two_lines` before `out` ends the run with its own error.
  const std::vector<Case> cases = {
      {{missing, not_executable, dir / "also-missing"}, "rv:update-gh-missing", false},
      {{missing, not_executable, out}, "out\n", true},
      {{not_found, out}, "out\n", true},
      {{missing, not_found}, "rv:update-gh-missing", false},
      {{two_lines, out}, "rv:update-gh-failed b", false},
      {{silent}, "rv:update-gh-failed ", false},
      {{invalid}, "x\xEF\xBF\xBD\n", true},
      {{args}, "api|repos/o/r/releases/latest", true},
  };
  for (std::optional<std::chrono::seconds> limit : {std::optional<std::chrono::seconds>{}, std::optional{30s}}) {
    for (const Case& c : cases) {
      auto got = run_gh("api", "repos/o/r/releases/latest", limit, c.candidates);
      SCOPED_TRACE(c.answer + (limit ? " (limited)" : ""));
      ASSERT_EQ(got.has_value(), c.ok) << (got ? *got : got.error().text());
      EXPECT_EQ(got ? *got : got.error().text(), c.answer);
    }
  }
  // The silent failure maps to the code alone.
  EXPECT_EQ(update_error_from_text(base::Error("rv:update-gh-failed ")), ipc::V2CommandError::of("update-gh-failed"));
}

TEST(GhRunner, AClientPastTheLimitIsKilledReapedAndEndsTheRun) {
  TempDir dir;
  const std::string pid_file = dir / "pid";
  // With exec, sleep takes over the shell's process id, so the id in the file is that of the very
  // process run_gh has to kill.
  const std::string sleeper = write_script(dir, "sleeper", "echo $$ > '" + pid_file + "'\nexec sleep 30\n");
  const std::string marker = dir / "later-ran";
  const std::string later = write_script(dir, "later", "touch '" + marker + "'\necho late\n");

  const auto start = std::chrono::steady_clock::now();
  auto got = run_gh("api", "x", 1s, {sleeper, later});
  const auto elapsed = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().text(), "rv:update-gh-failed no answer after 1s");
  EXPECT_GE(elapsed, 1s);
  EXPECT_LT(elapsed, 10s);
  const pid_t pid = read_pid(pid_file);
  ASSERT_GT(pid, 0);
  errno = 0;
  // Signal 0 only probes for the process. A killed but unreaped child would still be found, so
  // ESRCH shows that it was waited for too.
  EXPECT_EQ(::kill(pid, 0), -1);
  EXPECT_EQ(errno, ESRCH) << "the killed client was not reaped";
  EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST(GhRunner, AClientThatLeavesItsPipesOpenAnswersEmptyByTheDeadline) {
  TempDir dir;
  const std::string pid_file = dir / "pid";
  // The background sleep inherits both pipes, so they do not reach their end when the shell exits.
  // The reader has "output" by then but sends only at the end, hence the empty answer.
  const std::string leaver =
      write_script(dir, "leaver", "sleep 30 &\necho $! > '" + pid_file + "'\necho output\nexit 0\n");
  const auto start = std::chrono::steady_clock::now();
  auto got = run_gh("auth", "token", 1s, {leaver});
  const auto elapsed = std::chrono::steady_clock::now() - start;
  // Read and killed ahead of the assertions, so that a failing one does not leave the sleep
  // running.
  const pid_t left = read_pid(pid_file);
  if (left > 0) ::kill(left, SIGKILL);  // lets the reader threads end
  ASSERT_TRUE(got.has_value()) << got.error().text();
  EXPECT_EQ(*got, "");
  EXPECT_LT(elapsed, 10s);
}

}  // namespace
}  // namespace scrivlane::update
