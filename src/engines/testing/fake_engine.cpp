// A stand-in for the agent programs in tests: placed under another name ("claude", "codex"), it
// plays the script written beside it (the placed path followed by ".script") and records what it
// was given beside it too (the placed path followed by ".record").
//
// The script is JSON lines, one step each, played in order; a run that reaches the end exits 0.
// Every step may carry conditions: "run" (the 1-based number of this run among the runs that were
// not "--version" probes, counted in the placed path followed by ".runs" by the runs of a script
// that has such a step), "when_arg" and
// "unless_arg" (an argument that must, or must not, be among the arguments). Steps ("do"):
//   version  only used by a probe ("--version" as the only argument): "print" (default "fake 1.0"),
//            "exit" (default 0), "hang" (never ends). Without one the probe prints and exits 0.
//   out      a line on stdout: "text" (a line feed is added), "json" (compact, members sorted, a
//            line feed added) or "hex" (raw bytes, nothing added); "repeat" times (default 1).
//   err      the same on stderr.
//   read     reads "count" stdin lines (default 1), or every line to the end when "until" is
//            "eof"; an end of input ends the step early.
//   expect   reads stdin lines until one is an object whose "method" is the given "method"; its
//            "id" answers the following reply steps. An end of input exits 0.
//   reply    writes the answer to the last expected request: {"id", "result"} when "result" is
//            given, {"error", "id"} when "error" is, {"id"} alone otherwise.
//   stall    waits until the file "file" exists, or forever without one.
//   close    closes "stream" ("stdin", "stdout" or "stderr").
//   exit     exits with "code" (default 0).
//   kill     sends itself SIGKILL.
// The record is JSON lines: {"args", "cwd", "pid", "probe"} when a run starts, {"pid", "stdin"}
// for every stdin line read. Each record line is written whole with one append, on a descriptor
// opened once per run.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace {

using nlohmann::json;

std::string g_record_path;
int g_record_fd = -1;
std::string g_stdin_buffer;
bool g_stdin_eof = false;

void write_whole(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

std::string dump(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

void record(const json& entry) {
  if (g_record_fd < 0) g_record_fd = ::open(g_record_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (g_record_fd < 0) return;
  write_whole(g_record_fd, dump(entry) + "\n");
}

// The placed path this run was started as: argv[0] itself when it holds a slash, else the first
// entry of the search path holding an executable of that name, as the starter found it.
std::string placed_path(const char* argv0) {
  std::string name = argv0;
  if (name.find('/') != std::string::npos) return name;
  const char* path = std::getenv("PATH");
  std::string entries = path ? path : "";
  size_t start = 0;
  while (start <= entries.size()) {
    size_t end = entries.find(':', start);
    if (end == std::string::npos) end = entries.size();
    std::string folder = entries.substr(start, end - start);
    std::string candidate = (folder.empty() ? "." : folder) + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return name;
}

// Reads one stdin line (without its line feed) and records it; none at the end of input.
std::optional<std::string> read_line() {
  for (;;) {
    size_t end = g_stdin_buffer.find('\n');
    if (end != std::string::npos) {
      std::string line = g_stdin_buffer.substr(0, end);
      g_stdin_buffer.erase(0, end + 1);
      record({{"pid", ::getpid()}, {"stdin", line}});
      return line;
    }
    if (g_stdin_eof) return std::nullopt;
    char chunk[8192];
    ssize_t n = ::read(0, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      g_stdin_eof = true;
      if (!g_stdin_buffer.empty()) {
        std::string line = std::move(g_stdin_buffer);
        g_stdin_buffer.clear();
        record({{"pid", ::getpid()}, {"stdin", line}});
        return line;
      }
      return std::nullopt;
    }
    g_stdin_buffer.append(chunk, static_cast<size_t>(n));
  }
}

std::string from_hex(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size();) {
    if (hex[i] == ' ') {
      ++i;
      continue;
    }
    out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    i += 2;
  }
  return out;
}

// The bytes of an "out" or "err" step.
std::string output_of(const json& step) {
  if (step.contains("json")) return dump(step["json"]) + "\n";
  if (step.contains("hex")) return from_hex(step["hex"].get<std::string>());
  return step.value("text", std::string()) + "\n";
}

// The number of this run, counted under a lock in the ".runs" file beside the placed path.
int next_run_number(const std::string& placed) {
  std::string path = placed + ".runs";
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return 1;
  ::flock(fd, LOCK_EX);
  char text[32] = {};
  ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
  int run = (n > 0 ? std::atoi(text) : 0) + 1;
  std::string next = std::to_string(run);
  if (::ftruncate(fd, 0) == 0) {
    ssize_t ignored = ::pwrite(fd, next.data(), next.size(), 0);
    (void)ignored;
  }
  ::flock(fd, LOCK_UN);
  ::close(fd);
  return run;
}

bool applies(const json& step, int run, const std::vector<std::string>& args) {
  if (step.contains("run") && step["run"].get<int>() != run) return false;
  auto has = [&](const std::string& arg) {
    for (const auto& a : args) {
      if (a == arg) return true;
    }
    return false;
  };
  if (step.contains("when_arg") && !has(step["when_arg"].get<std::string>())) return false;
  if (step.contains("unless_arg") && has(step["unless_arg"].get<std::string>())) return false;
  return true;
}

[[noreturn]] void hang() {
  for (;;) ::pause();
}

}  // namespace

int main(int argc, char** argv) {
  ::signal(SIGPIPE, SIG_IGN);
  std::string placed = placed_path(argv[0]);
  g_record_path = placed + ".record";
  std::vector<std::string> args(argv + 1, argv + argc);
  bool probe = args.size() == 1 && args[0] == "--version";

  char cwd[PATH_MAX];
  std::string folder = ::getcwd(cwd, sizeof cwd) ? cwd : "";
  record({{"args", args}, {"cwd", folder}, {"pid", ::getpid()}, {"probe", probe}});

  std::vector<json> steps;
  bool counts_runs = false;
  std::ifstream script(placed + ".script");
  for (std::string line; std::getline(script, line);) {
    if (line.empty()) continue;
    steps.push_back(json::parse(line));
    counts_runs = counts_runs || steps.back().contains("run");
  }

  if (probe) {
    for (const auto& step : steps) {
      if (step.value("do", "") != "version") continue;
      if (step.value("hang", false)) hang();
      write_whole(1, step.value("print", std::string("fake 1.0")) + "\n");
      return step.value("exit", 0);
    }
    write_whole(1, "fake 1.0\n");
    return 0;
  }

  // Only a script that tells runs apart pays for the locked count.
  int run = counts_runs ? next_run_number(placed) : 0;
  json last_id;
  for (const auto& step : steps) {
    std::string what = step.value("do", "");
    if (what == "version" || !applies(step, run, args)) continue;
    if (what == "out" || what == "err") {
      std::string bytes = output_of(step);
      int repeat = step.value("repeat", 1);
      std::string all;
      for (int i = 0; i < repeat; ++i) {
        all += bytes;
        if (all.size() >= (1 << 16)) {
          write_whole(what == "out" ? 1 : 2, all);
          all.clear();
        }
      }
      write_whole(what == "out" ? 1 : 2, all);
    } else if (what == "read") {
      if (step.value("until", "") == "eof") {
        while (read_line()) {
        }
      } else {
        int count = step.value("count", 1);
        for (int i = 0; i < count && read_line(); ++i) {
        }
      }
    } else if (what == "expect") {
      std::string method = step["method"].get<std::string>();
      for (;;) {
        auto line = read_line();
        if (!line) return 0;
        json message = json::parse(*line, nullptr, false);
        if (message.is_object() && message.value("method", "") == method) {
          last_id = message.contains("id") ? message["id"] : json();
          break;
        }
      }
    } else if (what == "reply") {
      json answer = {{"id", last_id}};
      if (step.contains("result")) {
        answer["result"] = step["result"];
      } else if (step.contains("error")) {
        answer["error"] = step["error"];
      }
      write_whole(1, dump(answer) + "\n");
    } else if (what == "stall") {
      if (!step.contains("file")) hang();
      std::string file = step["file"].get<std::string>();
      struct stat info;
      while (::stat(file.c_str(), &info) != 0) ::usleep(1000);
    } else if (what == "close") {
      std::string stream = step.value("stream", "");
      ::close(stream == "stdin" ? 0 : stream == "stdout" ? 1 : 2);
    } else if (what == "exit") {
      return step.value("code", 0);
    } else if (what == "kill") {
      ::kill(::getpid(), SIGKILL);
      hang();
    }
  }
  return 0;
}
