// Guarded commands refused through the dispatcher and the one wrapper, as the shell hands a call
// over (the argument already parsed): the real command table and managed states of the start-up,
// an active client, and `v2_compile_compiled_text` refused
//   - at its session check (a "document-current" caller naming another session than the payload:
//     "invalid-resource" after the main-window, caller and current-client checks passed);
//   - at its main-window check (a web view labelled "Main").
// Target: at least 1,000,000 calls per second on one core for the session refusal, and the
// main-window refusal no slower.
//
// The shell parses a call's argument text right before it hands the call over, so the argument
// tree it hands over is in the cache: the calls are built in batches of 16 just before they are
// dispatched (outside the timed region; manual time, "calls_per_second" is the figure), then
// dispatched one at a time. The timed region is the call through the dispatcher and the wrapper,
// its answer delivered ("release:0"). The shell frees the argument tree it parsed once the call
// returns; "release:1" times that too (each call destroyed once it returns, argument tree and
// responder with it). The cases with batches of 4096 show the same calls with argument trees that
// left the cache long before their turn (no target: they time the memory more than the wrapper).
#include <chrono>
#include <vector>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "app/dispatcher.h"
#include "app/startup.h"
#include "client/bootstrap_client_registry.h"
#include "platform/headless_shell.h"

namespace {

using namespace scrivlane;

constexpr const char* kRun = "1:01J00000000000000000000000";

void refuse(benchmark::State& state, const char* webview, const char* want) {
  const size_t batch_size = static_cast<size_t>(state.range(0));
  const bool release_timed = state.range(1) != 0;
  platform::HeadlessShell shell(nullptr, 1);
  auto table = app::build_command_table();
  if (!table || !app::register_managed_states(shell)) {
    state.SkipWithError("the start-up did not configure");
    return;
  }
  {
    auto registry = shell.states().try_get<client::BootstrapClientRegistry>();
    auto clients = registry->clients.lock();
    auto claim = std::make_shared<const client::ClientClaim>(client::ClientClaim{kRun, 1});
    clients->entries[client::ClientKey{"main", "main"}] =
        client::ClientEntry{client::ClientEntryState::Active, claim, kRun, 1};
  }
  app::Dispatcher dispatcher(*table);

  const nlohmann::json args = {
      {"envelope",
       {{"caller", {{"kind", "ui"}, {"clientRun", kRun}, {"resource", {{"kind", "document-current"}, {"session", 2}}}}},
        {"payload", {{"session", 1}}}}}};
  // What the page would see of the answers. The sink captures one pointer, small enough to be
  // held inside the std::function without an allocation of its own.
  struct Answers {
    size_t refused = 0;
    size_t wrong = 0;
    std::string expected;
  } answers{0, 0, want};
  platform::Responder::Sink sink = [seen = &answers](platform::InvokeAnswer a) {
    ++seen->refused;
    seen->wrong += a.ok || a.json != seen->expected;
  };
  std::vector<platform::Invocation> batch;
  batch.reserve(batch_size);
  size_t calls = 0;
  for (auto _ : state) {
    batch.clear();
    for (size_t i = 0; i < batch_size; ++i) {
      platform::Invocation& inv = batch.emplace_back();
      inv.command = "v2_compile_compiled_text";
      inv.args = args;
      inv.window_label = "main";
      inv.webview_label = webview;
      inv.responder = platform::Responder(sink);
    }
    const auto start = std::chrono::steady_clock::now();
    if (release_timed) {
      for (platform::Invocation& inv : batch) {
        platform::Invocation call = std::move(inv);
        benchmark::DoNotOptimize(dispatcher.dispatch(std::move(call), shell));
      }
    } else {
      // A served synchronous call is answered before dispatch returns; the invocation stays in
      // the batch until it is cleared.
      for (platform::Invocation& inv : batch) benchmark::DoNotOptimize(dispatcher.dispatch(std::move(inv), shell));
    }
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    calls += batch_size;
  }
  if (answers.refused != calls || answers.wrong != 0) state.SkipWithError("a call was not refused");
  state.SetItemsProcessed(static_cast<int64_t>(calls));
  state.counters["calls_per_second"] = benchmark::Counter(static_cast<double>(calls), benchmark::Counter::kIsRate);
}

void BM_DispatchSessionRefusal(benchmark::State& state) { refuse(state, "main", R"({"code":"invalid-resource"})"); }
BENCHMARK(BM_DispatchSessionRefusal)
    ->UseManualTime()
    ->ArgNames({"batch", "release"})
    ->Args({16, 0})
    ->Args({16, 1})
    ->Args({4096, 1});

void BM_DispatchMainWindowRefusal(benchmark::State& state) { refuse(state, "Main", R"({"code":"stale-client"})"); }
BENCHMARK(BM_DispatchMainWindowRefusal)
    ->UseManualTime()
    ->ArgNames({"batch", "release"})
    ->Args({16, 0})
    ->Args({16, 1})
    ->Args({4096, 1});

}  // namespace

BENCHMARK_MAIN();
