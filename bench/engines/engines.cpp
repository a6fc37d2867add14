// Engines as processes. A fake agent prints an init line, 100,000 text deltas, the answer and a
// result, and exits; its output goes through the line reader over its pipe, the turn runner and
// the event delivery into an emitter that counts and discards: every delta must reach it.
#include <atomic>
#include <memory>
#include <string>
#include <string_view>

#include <benchmark/benchmark.h>

#include "engines/discuss_state.h"
#include "engines/engine_host.h"
#include "engines/engine_threads.h"
#include "engines/testing/fake_engine_script.h"
#include "engines/testing/script_engines.h"
#include "ipc/event_frame.h"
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

}  // namespace
}  // namespace scrivlane::engines

BENCHMARK_MAIN();
