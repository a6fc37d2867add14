// Engines as processes. A fake agent prints an init line, 100,000 text deltas, the answer and a
// result, and exits; its output goes through the line reader over its pipe, the turn runner and
// the event delivery into an emitter that counts and discards: every delta must reach it.
// Then the launch of an engine, its program's path already cached, until its first event (the
// init line) reaches the emitter: the fake "claude", the fake "codex" (its handshake included)
// and, when the application is built, the application itself as the API child; beside them, the
// fake alone and the application alone to its init line. Budgets, Release build: 5 ms for the
// fakes, 25 ms for the API child.
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <benchmark/benchmark.h>

#include "engines/claude_cli.h"
#include "engines/codex_cli.h"
#include "engines/discuss_state.h"
#include "engines/engine_config.h"
#include "engines/engine_exit.h"
#include "engines/engine_host.h"
#include "engines/engine_launch.h"
#include "engines/engine_threads.h"
#include "engines/testing/fake_engine_script.h"
#include "engines/testing/script_engines.h"
#include "ipc/event_frame.h"
#include "platform/child_process.h"
#include "platform/testing/memory_secret_store.h"
#include "platform/testing/temp_dir.h"

namespace scrivlane::engines {
namespace {

constexpr int kDeltas = 100'000;

class CountingEmitter final : public ipc::EventEmitter {
 public:
  base::Result<void> emit(std::string_view, std::string payload) override {
    if (payload.find(R"("kind":"delta")") != std::string::npos) deltas.fetch_add(1, std::memory_order_relaxed);
    events.fetch_add(1, std::memory_order_relaxed);
    return {};
  }
  std::atomic<int> deltas{0};
  std::atomic<int> events{0};
};

void BM_FakeDeltasThroughTheRunner(benchmark::State& state) {
  testing::FakeEngines fakes;
  testing::FakeScript script;
  script.claude_init()
      .out({{"type", "stream_event"},
            {"event",
             {{"type", "content_block_delta"}, {"index", 0}, {"delta", {{"type", "text_delta"}, {"text", "word "}}}}},
            {"session_id", "session-1"},
            {"parent_tool_use_id", nullptr}},
           kDeltas)
      .out({{"type", "assistant"}, {"message", {{"content", {{{"type", "text"}, {"text", "The answer."}}}}}}})
      .out({{"type", "result"}, {"is_error", false}})
      .exit(0);
  const std::string program = fakes.place_on_path("claude", script);
  platform::testing::TempDir dir;
  uint64_t token = 1;
  for (auto _ : state) {
    auto emitter = std::make_shared<CountingEmitter>();
    EngineHost host{emitter, std::make_shared<DiscussState>(), nullptr};
    auto live = testing::make_live_discussion(dir.path(), "bench");
    platform::ChildLaunch launch;
    launch.program = program;
    testing::start_child_engine(host, live, launch, token++, V2OriginWire{"01JH0000000000000000000000", 1, 1});
    testing::wait_for_engine_threads();
    if (emitter->deltas.load() != kDeltas || emitter->events.load() != kDeltas + 3) {
      state.SkipWithError("not every event was delivered");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * (kDeltas + 3));
}
BENCHMARK(BM_FakeDeltasThroughTheRunner)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

// Tells when the first event arrived.
class FirstEventEmitter final : public ipc::EventEmitter {
 public:
  base::Result<void> emit(std::string_view, std::string) override {
    std::lock_guard lock(mu_);
    arrived_ = true;
    cv_.notify_all();
    return {};
  }
  bool wait(std::chrono::seconds limit) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, limit, [&] { return arrived_; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool arrived_ = false;
};

enum class Child { Claude, Codex, ApiChild };

void BM_LaunchToFirstEvent(benchmark::State& state) {
  const Child kind = static_cast<Child>(state.range(0));
  testing::FakeEngines fakes;
  ::setenv("PATH", fakes.bin().c_str(), 1);
  ::setenv("HOME", fakes.home().c_str(), 1);
  ::setenv("XDG_DATA_HOME", (fakes.root() + "/data").c_str(), 1);
  platform::testing::ScopedMemorySecretStore keys;
  fakes.place_on_path("claude", testing::FakeScript().claude_init().read_to_eof());
  fakes.place_on_path("codex", testing::FakeScript().codex_handshake().read_to_eof());
  std::string engine = kind == Child::Claude  ? "tovrena-v1"
                       : kind == Child::Codex ? "codex-v1"
                                              : "openai-compatible-v1";
  if (kind == Child::ApiChild) {
#ifdef SCRIVLANE_BINARY
    set_api_engine_program_for_testing(SCRIVLANE_BINARY);
    std::filesystem::create_directories(fakes.root() + "/data/com.velto.scrivlane");
    std::ofstream(fakes.root() + "/data/com.velto.scrivlane/agent-settings.json")
        << R"({"agent":"codex","openai":{"baseUrl":"http://127.0.0.1:9/v1"}})";
#else
    state.SkipWithError("the application is not built");
    return;
#endif
  }
  uint64_t n = 0;
  std::string failure;
  // One launch to its first event and its stop; how long the launch took, or none on a failure.
  auto launch_once = [&]() -> std::optional<double> {
    auto emitter = std::make_shared<FirstEventEmitter>();
    EngineHost host{emitter, std::make_shared<DiscussState>(), nullptr};
    auto live = testing::make_live_discussion(fakes.root(), "d" + std::to_string(n++), engine);
    live->record.lock()->model = "m";
    const auto start = std::chrono::steady_clock::now();
    auto token = launch_engine(host, live, "SYS", std::nullopt, V2OriginWire{"run-1", 1, 1}, std::nullopt);
    if (!token) {
      failure = token.error().text();
      return std::nullopt;
    }
    if (!emitter->wait(std::chrono::seconds(10))) {
      failure = "no first event";
      return std::nullopt;
    }
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    stop_engines_at_exit(*host.discuss);
    testing::wait_for_engine_threads();
    return took.count();
  };
  // The first launch probes for the program and caches its path; it is not measured.
  if (!launch_once()) state.SkipWithError(failure.c_str());
  for (auto _ : state) {
    std::optional<double> took = launch_once();
    if (!took) {
      state.SkipWithError(failure.c_str());
      break;
    }
    state.SetIterationTime(*took);
  }
  set_api_engine_program_for_testing("/proc/self/exe");
  for (CliPathCache* cache : {&claude_cli_cache(), &codex_cli_cache()}) {
    if (auto path = cache->get()) cache->forget(*path);
  }
  state.SetLabel(kind == Child::Claude ? "fake claude" : kind == Child::Codex ? "fake codex" : "API child");
}
// For comparison in the same run: the fake alone, started to answer "--version" and reaped.
void BM_FakeStartAlone(benchmark::State& state) {
  testing::FakeEngines fakes;
  const std::string program = fakes.place_on_path("claude", testing::FakeScript());
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto child = platform::ChildProcess::spawn(platform::ChildLaunch{.program = program,
                                                                     .args = {"--version"},
                                                                     .stdin_mode = platform::ChildStream::Null,
                                                                     .stdout_mode = platform::ChildStream::Null,
                                                                     .stderr_mode = platform::ChildStream::Null});
    if (!child || !child->wait()) {
      state.SkipWithError("the fake did not run");
      break;
    }
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    state.SetIterationTime(took.count());
  }
}
BENCHMARK(BM_FakeStartAlone)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(30);

// For comparison in the same run: the application alone as the API child, from its start to its
// init line, given the configuration line a launch writes, then killed and reaped.
void BM_ApiChildStartAlone(benchmark::State& state) {
#ifdef SCRIVLANE_BINARY
  const std::string config =
      engine_config_line(
          {.protocol = EngineProtocol::OpenAi, .base_url = "http://127.0.0.1:9/v1", .model = "m", .system = "SYS"}) +
      "\n";
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto child = platform::ChildProcess::spawn(platform::ChildLaunch{.program = SCRIVLANE_BINARY,
                                                                     .args = {"--rv-api-engine"},
                                                                     .stdin_mode = platform::ChildStream::Pipe,
                                                                     .stdout_mode = platform::ChildStream::Pipe,
                                                                     .stderr_mode = platform::ChildStream::Null});
    if (!child) {
      state.SkipWithError("the application did not start");
      break;
    }
    bool line = ::write(child->stdin_fd(), config.data(), config.size()) == static_cast<ssize_t>(config.size());
    for (char c = 0; line && c != '\n';) line = ::read(child->stdout_fd(), &c, 1) == 1;
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    child->kill();
    child->wait();
    if (!line) {
      state.SkipWithError("no init line");
      break;
    }
    state.SetIterationTime(took.count());
  }
#else
  state.SkipWithError("the application is not built");
#endif
}
BENCHMARK(BM_ApiChildStartAlone)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(30);

BENCHMARK(BM_LaunchToFirstEvent)
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(30);

}  // namespace
}  // namespace scrivlane::engines

BENCHMARK_MAIN();
