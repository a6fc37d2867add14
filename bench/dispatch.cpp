// The dispatcher called directly with an already parsed argument, as the shell hands it over: a
// command whose wrapper reads the envelope and is refused by the main-window guard. Target: at
// least 200,000 calls per second on one core.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include "app/dispatcher.h"
#include "ipc/command_envelope.h"
#include "ipc/command_error.h"
#include "ipc/guards.h"
#include "ipc/platform_payloads.h"
#include "platform/headless_shell.h"
#include "platform/shell_command_support.h"

namespace {

using namespace scrivlane;

// The wrapper pattern of an application-scope command, up to its first guard.
void guarded_read(platform::Invocation&& inv, platform::Shell&) {
  const nlohmann::json* arg = platform::require_command_arg(inv, "envelope");
  if (arg == nullptr) return;
  auto envelope = ipc::read_v2_command_envelope<ipc::ReadClipboardPayload>(*arg, ipc::read_read_clipboard_payload);
  if (!envelope) {
    platform::reject_invalid_args(inv, "envelope", envelope.error().text());
    return;
  }
  auto key = ipc::require_main_window(inv.window_label, inv.webview_label);
  if (!key) {
    inv.responder.reject(ipc::command_error_to_json(std::move(key.error())));
    return;
  }
  inv.responder.resolve(nullptr);
}

void BM_DispatchGuardRefusal(benchmark::State& state) {
  auto table = std::make_shared<app::CommandTable>();
  (void)table->add({"bench_read_clipboard", app::CommandFamily::Platform, {}, app::ResourceKind::App,
                    app::CommandRuns::Sync},
                   guarded_read);
  app::Dispatcher dispatcher(table);
  platform::HeadlessShell shell(nullptr, 1);

  const nlohmann::json args = nlohmann::json::parse(
      R"({"envelope":{"caller":{"kind":"ui","clientRun":"1:01J00000000000000000000000","resource":{"kind":"app"}},"payload":{}}})");
  size_t refused = 0;
  platform::Responder::Sink sink = [&](platform::InvokeAnswer a) { refused += !a.ok; };
  for (auto _ : state) {
    platform::Invocation inv;
    inv.command = "bench_read_clipboard";
    inv.args = args;
    inv.window_label = "main";
    inv.webview_label = "Main";
    inv.responder = platform::Responder(sink);
    benchmark::DoNotOptimize(dispatcher.dispatch(std::move(inv), shell));
  }
  if (refused != state.iterations()) state.SkipWithError("a call was not refused");
  state.counters["calls_per_second"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DispatchGuardRefusal);

}  // namespace

BENCHMARK_MAIN();
