// The API engine child as the launcher starts it: from the spawn of `scrivlane --rv-api-engine`
// until its init line has been read, the configuration line written in between. Budgets, Release
// build: 20 ms with a minimal configuration, 100 ms with a 1.5 MB system prompt and a history of
// the most characters the launcher keeps. Each iteration then closes the child's input and reaps
// it, outside the timed part.
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "discussions/record/discussion_file.h"
#include "engines/api_history.h"
#include "engines/engine_config.h"
#include "platform/child_process.h"

namespace scrivlane::engines {
namespace {

EngineConfig minimal_config() {
  return EngineConfig{.protocol = EngineProtocol::OpenAi, .base_url = "http://127.0.0.1:9", .model = "m"};
}

EngineConfig full_config() {
  EngineConfig config = minimal_config();
  std::string system;
  while (system.size() < 1'500'000) system += "这是写作者的书稿中的一段文字，用来作为讨论的背景。";
  config.system = std::move(system);
  std::vector<discussions::record::Turn> turns;
  for (int i = 0; turns.size() < 400; ++i) {
    turns.push_back({"user", std::string(1000, 'q'), "2026-01-01T00:00:00Z"});
    turns.push_back({"assistant", std::string(1000, 'a'), "2026-01-01T00:00:01Z"});
  }
  config.history = build_api_history(turns);
  return config;
}

// Reads from `fd` until a line feed has arrived; false at the end of the output.
bool read_one_line(int fd) {
  char buffer[4096];
  while (true) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      for (ssize_t i = 0; i < n; ++i) {
        if (buffer[i] == '\n') return true;
      }
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    return false;
  }
}

void BM_StartToInitLine(benchmark::State& state) {
  const std::string line = engine_config_line(state.range(0) == 0 ? minimal_config() : full_config()) + "\n";
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto child = platform::ChildProcess::spawn(platform::ChildLaunch{.program = SCRIVLANE_BINARY,
                                                                     .args = {"--rv-api-engine"},
                                                                     .stdin_mode = platform::ChildStream::Pipe,
                                                                     .stdout_mode = platform::ChildStream::Pipe,
                                                                     .stderr_mode = platform::ChildStream::Null});
    if (!child) {
      state.SkipWithError("the engine did not start");
      return;
    }
    if (!platform::write_all(child->stdin_fd(), line) || !read_one_line(child->stdout_fd())) {
      state.SkipWithError("no init line");
      return;
    }
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    state.SetIterationTime(took.count());
    child->close_stdin();
    (void)child->wait();
  }
  state.counters["config_bytes"] = static_cast<double>(line.size());
}
BENCHMARK(BM_StartToInitLine)->ArgName("full")->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace scrivlane::engines

BENCHMARK_MAIN();
