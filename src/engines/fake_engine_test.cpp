// The fake agent program that the engine tests start in place of the real agents.
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "engines/testing/fake_engine_script.h"
#include "platform/child_process.h"

namespace scrivlane::engines {
namespace {

using nlohmann::json;
using testing::FakeEngines;
using testing::FakeScript;
using testing::ScopedEnv;

// Reads until the end of the stream or an error, so it returns once the child's side of the pipe
// is closed, normally by its exit.
std::string read_all(int fd) {
  std::string out;
  char chunk[4096];
  for (ssize_t n; (n = ::read(fd, chunk, sizeof chunk)) > 0;) out.append(chunk, static_cast<size_t>(n));
  return out;
}

// All three streams are pipes. A script that reads to the end of its input needs the caller to
// close stdin, or reading its output would never finish.
platform::ChildProcess start(const std::string& program, std::vector<std::string> args, const std::string& folder) {
  auto child = platform::ChildProcess::spawn({.program = program,
                                              .args = std::move(args),
                                              .working_folder = folder,
                                              .stdin_mode = platform::ChildStream::Pipe,
                                              .stdout_mode = platform::ChildStream::Pipe,
                                              .stderr_mode = platform::ChildStream::Pipe});
  EXPECT_TRUE(child.has_value());
  return std::move(*child);
}

TEST(FakeEngine, FoundOnTheSearchPathRecordsArgumentsFolderAndInputAndPrintsItsLines) {
  FakeEngines fakes;
  // One script covers the kinds of output: the init line, the same delta twice, raw bytes given as
  // hex that are not valid UTF-8, and a line on stderr. The exit code 3 shows that the script ran
  // to its last step.
  std::string path = fakes.place_on_path(
      "claude",
      FakeScript().read().claude_init("s-1").claude_delta("H", 2).out_hex("ff0a").err("warning").read_to_eof().exit(3));
  ScopedEnv search_path("PATH", fakes.bin().c_str());
  auto child = start("claude", {"-p", "", "--resume", "x"}, fakes.home());
  // The last line has no line feed and must still be recorded as a line of its own.
  ASSERT_TRUE(platform::write_all(child.stdin_fd(), "first\nsecond\nlast").has_value());
  // The script's read_to_eof step waits for this; without it the reads below would block.
  child.close_stdin();
  // Stdout is drained before stderr. That cannot block the child, as its one short warning fits in
  // the stderr pipe.
  std::string out = read_all(child.stdout_fd());
  std::string err = read_all(child.stderr_fd());
  auto status = child.wait();
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(platform::ChildProcess::exit_code(*status), 3);
  // The keys stand in alphabetical order because nlohmann::json sorts the members of an object.
  std::string delta =
      R"({"event":{"delta":{"text":"H","type":"text_delta"},"type":"content_block_delta"},"type":"stream_event"})"
      "\n";
  EXPECT_EQ(out, R"({"model":"fake-model","session_id":"s-1","subtype":"init","type":"system"})"
                 "\n" +
                     delta + delta + "\xff\n");
  EXPECT_EQ(err, "warning\n");

  auto runs = FakeEngines::runs(path);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_FALSE(runs[0].probe);
  EXPECT_EQ(runs[0].args, (std::vector<std::string>{"-p", "", "--resume", "x"}));
  EXPECT_EQ(runs[0].cwd, fakes.home());
  EXPECT_EQ(runs[0].stdin_lines, (std::vector<std::string>{"first", "second", "last"}));
}

TEST(FakeEngine, ProbesAnswerAsScriptedAndAreRecordedAsProbes) {
  FakeEngines fakes;
  std::string path = fakes.home() + "/.local/bin/claude";
  // A script that says nothing about probes answers "--version" with exit code 0; version(2) makes
  // it 2.
  for (auto [script, code] : {std::pair{FakeScript(), 0}, std::pair{FakeScript().version(2), 2}}) {
    fakes.place(path, script);
    auto child = start(path, {"--version"}, "");
    auto status = child.wait();
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(platform::ChildProcess::exit_code(*status), code);
  }
  auto runs = FakeEngines::runs(path);
  // Placing a new script at the same path keeps the record of earlier runs, so both probes are
  // counted.
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_TRUE(runs[0].probe && runs[1].probe);

  // A hanging probe ends only by the signal.
  fakes.place(path, FakeScript().version_hangs());
  auto child = start(path, {"--version"}, "");
  // The script would never end by itself, so the wait below returns only because of this kill.
  child.kill();
  auto status = child.wait();
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(WIFSIGNALED(*status));
}

TEST(FakeEngine, SpeaksTheCodexSideAndExitsOrKillsItselfWhereTold) {
  FakeEngines fakes;
  // The reply step marked "run" 2 is passed over in the first run, and the exit step applies only
  // when "--once" is among the arguments. The first run therefore reaches the kill at the end, and
  // the second leaves before it.
  std::string path = fakes.place_on_path("codex", FakeScript()
                                                      .expect("initialize")
                                                      .reply_result({{"ok", true}})
                                                      .expect("config/read")
                                                      .reply_error({{"message", "no config"}})
                                                      .step({{"do", "reply"}, {"run", 2}})
                                                      .step({{"do", "exit"}, {"code", 4}, {"when_arg", "--once"}})
                                                      .kill());
  auto child = start(path, {"app-server"}, "");
  // The "note" message between the two requests shows that an expect step reads past other methods
  // until its own arrives. Stdin stays open, since this script ends without waiting for the end of
  // its input.
  ASSERT_TRUE(platform::write_all(child.stdin_fd(),
                                  "{\"id\":0,\"method\":\"initialize\"}\n{\"method\":\"note\"}\n"
                                  "{\"id\":1,\"method\":\"config/read\"}\n")
                  .has_value());
  EXPECT_EQ(read_all(child.stdout_fd()),
            "{\"id\":0,\"result\":{\"ok\":true}}\n"
            "{\"error\":{\"message\":\"no config\"},\"id\":1}\n");
  auto status = child.wait();
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGKILL);

  // The second run answers bare and stops at the exit its argument selects.
  auto second = start(path, {"app-server", "--once"}, "");
  ASSERT_TRUE(platform::write_all(second.stdin_fd(),
                                  "{\"id\":0,\"method\":\"initialize\"}\n{\"id\":1,\"method\":\"config/read\"}\n")
                  .has_value());
  // The extra step of the second run answers the latest request again, with its id 1 and neither a
  // result nor an error.
  EXPECT_EQ(read_all(second.stdout_fd()),
            "{\"id\":0,\"result\":{\"ok\":true}}\n"
            "{\"error\":{\"message\":\"no config\"},\"id\":1}\n{\"id\":1}\n");
  status = second.wait();
  ASSERT_TRUE(status.has_value());
  // Exit code 4 shows that the run stopped at the selected exit and did not go on to kill itself.
  EXPECT_EQ(platform::ChildProcess::exit_code(*status), 4);
  EXPECT_EQ(FakeEngines::engine_runs(path).size(), 2u);
}

TEST(FakeEngine, StallsUntilItsGateIsReleased) {
  FakeEngines fakes;
  std::string gate = fakes.gate("go");
  std::string path = fakes.place_on_path("claude", FakeScript().out_text("waiting").stall_until(gate).out_text("done"));
  auto child = start(path, {}, "");
  char chunk[8];
  // "waiting" and its line feed are exactly 8 bytes. Reading them first makes sure that the child
  // has come as far as the stall before its state is tested.
  ASSERT_EQ(::read(child.stdout_fd(), chunk, 8), 8);
  auto status = child.try_wait();
  ASSERT_TRUE(status.has_value());
  // An empty optional means that the child is still running.
  EXPECT_FALSE(status->has_value());
  FakeEngines::release(gate);
  // "done" can appear only after the release, and the end of the stream shows that the script then
  // finished.
  EXPECT_EQ(read_all(child.stdout_fd()), "done\n");
  EXPECT_TRUE(child.wait().has_value());
}

}  // namespace
}  // namespace scrivlane::engines
