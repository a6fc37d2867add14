// Fake agent programs for tests: the scripts the fake plays, its placement as "claude" or
// "codex" in a temporary folder, and the runs it recorded.
#pragma once

#include <signal.h>

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/testing/temp_dir.h"

namespace scrivlane::engines::testing {

// One run of a placed fake, as it recorded itself.
struct FakeRun {
  int pid = 0;
  // Whether the run was a "--version" probe.
  bool probe = false;
  std::vector<std::string> args;
  std::string cwd;
  // Every stdin line the run read, without its line feed.
  std::vector<std::string> stdin_lines;
};

// The steps a fake plays, in order (the step forms are told in fake_engine.cpp).
class FakeScript {
 public:
  // Any step, conditions included.
  FakeScript& step(nlohmann::json step);

  // The "--version" probe's answer: the exit code, or a probe that never ends.
  FakeScript& version(int exit_code);
  FakeScript& version_hangs();
  // A line on stdout: a JSON value, a text line, or raw bytes given in hex.
  FakeScript& out(nlohmann::json line, int repeat = 1);
  FakeScript& out_text(std::string_view text);
  FakeScript& out_hex(std::string_view hex);
  // A text line on stderr.
  FakeScript& err(std::string_view text);
  FakeScript& read(int count = 1);
  FakeScript& read_to_eof();
  // Waits for the request `method`; the replies answer its id.
  FakeScript& expect(std::string_view method);
  FakeScript& reply_result(nlohmann::json result);
  FakeScript& reply_error(nlohmann::json error);
  // An answer with the id alone (neither "result" nor "error").
  FakeScript& reply_bare();
  // Waits until `file` exists (see FakeEngines::release), or forever.
  FakeScript& stall_until(std::string_view file);
  FakeScript& stall();
  FakeScript& close(std::string_view stream);
  FakeScript& exit(int code);
  FakeScript& kill();

  // The Codex start-up answered in full: "initialize", "config/read" with `config_result`, and
  // "thread/start" with the resolved `model` and the thread id `thread`.
  FakeScript& codex_handshake(nlohmann::json config_result = {{"config", nlohmann::json::object()}},
                              std::string_view model = "gpt-fake", std::string_view thread = "thread-1");
  // The Claude agent's lines: its init line for `session`, a text delta, a whole assistant
  // message and the result that ends a turn.
  FakeScript& claude_init(std::string_view session = "session-1");
  FakeScript& claude_delta(std::string_view text, int repeat = 1);
  FakeScript& claude_assistant(std::string_view text);
  FakeScript& claude_result();

  // The script file's text.
  std::string text() const;

 private:
  std::vector<nlohmann::json> steps_;
};

// A temporary folder for fakes, removed with everything in it at the end: "bin" for a search path
// and "home" for a HOME. Every run a fake makes while the test runs is a child of the code under
// test, which reaps it.
class FakeEngines {
 public:
  FakeEngines();

  const std::string& root() const { return dir_.path(); }
  std::string bin() const { return dir_ / "bin"; }
  std::string home() const { return dir_ / "home"; }

  // Places the fake at `path` (a link to the fake program; missing folders are made), playing
  // `script`; answers `path`. Placing again replaces the script and keeps the record.
  std::string place(const std::string& path, const FakeScript& script) const;
  // bin() + "/" + name.
  std::string place_on_path(std::string_view name, const FakeScript& script) const;
  // home() + "/" + relative.
  std::string place_in_home(std::string_view relative, const FakeScript& script) const;

  // The runs of the fake placed at `path`, probes included, in the order they started.
  static std::vector<FakeRun> runs(const std::string& path);
  // The runs that were not probes.
  static std::vector<FakeRun> engine_runs(const std::string& path);
  // A file for stall_until, not yet there; release() makes it, which lets the stalled fakes go on.
  std::string gate(std::string_view name) const { return dir_ / ("gate-" + std::string(name)); }
  static void release(const std::string& gate);

  // The fake program's own path.
  static std::string program();

 private:
  platform::testing::TempDir dir_;
};

// Sets (or, given none, unsets) an environment variable for the scope and restores the former
// value, or its absence, at the end. For tests that start no thread while it changes.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  bool had_ = false;
  std::string old_;
};

// Ignores the broken-pipe signal for the scope, as the application does for its whole life, so
// that a write to an ended engine comes back as an error; restores the former action after.
class IgnoreBrokenPipe {
 public:
  IgnoreBrokenPipe();
  ~IgnoreBrokenPipe();
  IgnoreBrokenPipe(const IgnoreBrokenPipe&) = delete;
  IgnoreBrokenPipe& operator=(const IgnoreBrokenPipe&) = delete;

 private:
  struct sigaction old_ = {};
};

}  // namespace scrivlane::engines::testing
