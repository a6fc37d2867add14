/*
 * Builds scripts for the fake engine, sets the fake up on disk and reads back what its runs
 * recorded. The script builders all end in one append, so the order of the chained calls is the
 * order of play, and `text()` turns the steps into the JSON lines that placing writes beside a
 * link to the fake program. Because the fake derives its script and record names from the path it
 * was started as, one program can play many scripts at once. The scope guards at the end save
 * process-wide state when built and restore it when destroyed.
 */
#include "engines/testing/fake_engine_script.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>

namespace scrivlane::engines::testing {

using nlohmann::json;

FakeScript& FakeScript::step(json step) {
  steps_.push_back(std::move(step));
  return *this;
}

FakeScript& FakeScript::version(int exit_code) { return step({{"do", "version"}, {"exit", exit_code}}); }
FakeScript& FakeScript::version_hangs() { return step({{"do", "version"}, {"hang", true}}); }
// The script holds one line whatever `repeat` is; the fake does the repeating. A `repeat` of 3
// prints three identical lines, 0 prints none.
FakeScript& FakeScript::out(json line, int repeat) {
  return step({{"do", "out"}, {"json", std::move(line)}, {"repeat", repeat}});
}
FakeScript& FakeScript::out_text(std::string_view text) { return step({{"do", "out"}, {"text", text}}); }
FakeScript& FakeScript::out_hex(std::string_view hex) { return step({{"do", "out"}, {"hex", hex}}); }
FakeScript& FakeScript::err(std::string_view text) { return step({{"do", "err"}, {"text", text}}); }
FakeScript& FakeScript::read(int count) { return step({{"do", "read"}, {"count", count}}); }
FakeScript& FakeScript::read_to_eof() { return step({{"do", "read"}, {"until", "eof"}}); }
FakeScript& FakeScript::expect(std::string_view method) { return step({{"do", "expect"}, {"method", method}}); }
FakeScript& FakeScript::reply_result(json result) { return step({{"do", "reply"}, {"result", std::move(result)}}); }
FakeScript& FakeScript::reply_error(json error) { return step({{"do", "reply"}, {"error", std::move(error)}}); }
FakeScript& FakeScript::reply_bare() { return step({{"do", "reply"}}); }
FakeScript& FakeScript::stall_until(std::string_view file) { return step({{"do", "stall"}, {"file", file}}); }
FakeScript& FakeScript::stall() { return step({{"do", "stall"}}); }
FakeScript& FakeScript::close(std::string_view stream) { return step({{"do", "close"}, {"stream", stream}}); }
FakeScript& FakeScript::exit(int code) { return step({{"do", "exit"}, {"code", code}}); }
FakeScript& FakeScript::kill() { return step({{"do", "kill"}}); }

// Each expect discards stdin lines until its method arrives, so a client must send these four in
// this order. "initialized" gets no reply, and each reply carries the id of the expect just before
// it.
FakeScript& FakeScript::codex_handshake(json config_result, std::string_view model, std::string_view thread) {
  expect("initialize").reply_result({{"userAgent", "fake"}});
  expect("initialized");
  expect("config/read").reply_result(std::move(config_result));
  expect("thread/start").reply_result({{"model", model}, {"thread", {{"id", thread}}}});
  return *this;
}

FakeScript& FakeScript::claude_init(std::string_view session) {
  return out({{"type", "system"}, {"subtype", "init"}, {"session_id", session}, {"model", "fake-model"}});
}

FakeScript& FakeScript::claude_delta(std::string_view text, int repeat) {
  return out({{"type", "stream_event"},
              {"event", {{"type", "content_block_delta"}, {"delta", {{"type", "text_delta"}, {"text", text}}}}}},
             repeat);
}

FakeScript& FakeScript::claude_assistant(std::string_view text) {
  // `json::array` fixes "content" as a list holding one object, rather than leaving that to the
  // brace rules, which turn a list of string-first pairs into an object.
  return out({{"type", "assistant"}, {"message", {{"content", json::array({{{"type", "text"}, {"text", text}}})}}}});
}

FakeScript& FakeScript::claude_result() { return out({{"type", "result"}, {"is_error", false}}); }

std::string FakeScript::text() const {
  std::string out;
  // `dump()` escapes line feeds inside strings, so a step stays on one line, as the fake's
  // line-by-line parsing needs. It throws on text that is not valid UTF-8.
  for (const auto& s : steps_) out += s.dump() + "\n";
  return out;
}

FakeEngines::FakeEngines() {
  std::filesystem::create_directories(bin());
  std::filesystem::create_directories(home());
}

std::string FakeEngines::place(const std::string& path, const FakeScript& script) const {
  std::filesystem::path target(path);
  std::filesystem::create_directories(target.parent_path());
  std::error_code ignored;
  // A second placement finds the link and keeps it, since creating it again would throw. An
  // ordinary file at `path` does throw.
  if (!std::filesystem::is_symlink(target, ignored)) std::filesystem::create_symlink(program(), target);
  // Only the script is replaced. The ".runs" count goes on too: after two counted runs, the next
  // counted run is number 3, even under a new script.
  std::ofstream(path + ".script", std::ios::binary | std::ios::trunc) << script.text();
  return path;
}

std::string FakeEngines::place_on_path(std::string_view name, const FakeScript& script) const {
  return place(bin() + "/" + std::string(name), script);
}

std::string FakeEngines::place_in_home(std::string_view relative, const FakeScript& script) const {
  return place(home() + "/" + std::string(relative), script);
}

std::vector<FakeRun> FakeEngines::runs(const std::string& path) {
  std::vector<FakeRun> out;
  // Maps a pid to an index in `out`, not a pointer, because `out` may reallocate as it grows.
  // Concurrent runs interleave their lines in one record, and the pid sorts them out.
  std::map<int, size_t> by_pid;
  std::ifstream in(path + ".record", std::ios::binary);
  for (std::string line; std::getline(in, line);) {
    // Parsing without exceptions yields a non-object for a malformed line, which is then skipped.
    json entry = json::parse(line, nullptr, false);
    if (!entry.is_object()) continue;
    int pid = entry.value("pid", 0);
    if (entry.contains("args")) {
      FakeRun run;
      run.pid = pid;
      run.probe = entry.value("probe", false);
      run.args = entry["args"].get<std::vector<std::string>>();
      run.cwd = entry.value("cwd", "");
      // Should a pid come round again, later stdin lines go to the newer run.
      by_pid[pid] = out.size();
      out.push_back(std::move(run));
    } else if (entry.contains("stdin") && by_pid.contains(pid)) {
      out[by_pid[pid]].stdin_lines.push_back(entry["stdin"].get<std::string>());
    }
  }
  return out;
}

std::vector<FakeRun> FakeEngines::engine_runs(const std::string& path) {
  std::vector<FakeRun> out;
  for (auto& run : runs(path)) {
    if (!run.probe) out.push_back(std::move(run));
  }
  return out;
}

// The fake polls for the file's existence alone, so the content is irrelevant. A gate once
// released stays open for later stalls on it.
void FakeEngines::release(const std::string& gate) { std::ofstream(gate, std::ios::binary) << "go"; }

std::string FakeEngines::program() { return SCRIVLANE_FAKE_ENGINE; }

ScopedEnv::ScopedEnv(const char* name, const char* value) : name_(name) {
  if (const char* old = std::getenv(name)) {
    // Tells a variable set to the empty string from one that was absent. The value is copied
    // before the change below, which may invalidate the pointer from `getenv`.
    had_ = true;
    old_ = old;
  }
  if (value) {
    ::setenv(name, value, 1);
  } else {
    ::unsetenv(name);
  }
}

ScopedEnv::~ScopedEnv() {
  if (had_) {
    ::setenv(name_.c_str(), old_.c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

IgnoreBrokenPipe::IgnoreBrokenPipe() {
  struct sigaction ignore = {};
  // An ignored signal stays ignored across exec, so child programs inherit this unless it is reset
  // for them.
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &ignore, &old_);
}

IgnoreBrokenPipe::~IgnoreBrokenPipe() { ::sigaction(SIGPIPE, &old_, nullptr); }

}  // namespace scrivlane::engines::testing
