// The GTK shell's channel on a real display: a `v2_` call from the page's script through the web
// process and the shell to the dispatcher and back. The page (the desktop start-up with a test page
// in place of the frontend) takes its client run, says hello, then times, with the page's own
// clock, 10,000 calls of a guarded command refused at its session check and 20 calls carrying a
// 1 MiB Chinese text; the figures are the page's percentiles and means (manual time: the mean of
// the small call).
// Run inside tests/gui/gui-session.
#include <brotli/encode.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "app/dispatcher.h"
#include "app/startup.h"
#include "platform/gtk/gtk_shell.h"
#include "quit/quit_coordinator.h"

namespace scrivlane {
namespace {

using nlohmann::json;

std::string brotli(std::string_view text) {
  size_t size = BrotliEncoderMaxCompressedSize(text.size());
  std::string out(size, '\0');
  if (!BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, text.size(),
                             reinterpret_cast<const uint8_t*>(text.data()), &size,
                             reinterpret_cast<uint8_t*>(out.data()))) {
    return {};
  }
  out.resize(size);
  return out;
}

constexpr std::string_view kPage = R"HTML(<!doctype html>
<html><head><meta charset="utf-8"></head><body><script>
const api = window.__SCRIVLANE_INTERNALS__;
const pct = (xs, p) => { const s = [...xs].sort((a, b) => a - b); return s[Math.min(s.length - 1, Math.floor(s.length * p))]; };
async function time(n, make) {
  const xs = [];
  const start = performance.now();
  for (let i = 0; i < n; ++i) {
    const t0 = performance.now();
    await api.invoke('v2_document_mutation_capture_text', make()).catch(() => {});
    xs.push(performance.now() - t0);
  }
  // The page's clock counts whole milliseconds: the mean over all calls is the finer figure.
  return { p50: pct(xs, 0.5), p99: pct(xs, 0.99), mean: (performance.now() - start) / n };
}
(async () => {
  const run = await window.__SCRIVLANE_CLIENT_BOOTSTRAP__.take();
  const caller = { kind: 'ui', clientRun: run, resource: { kind: 'document-current', session: 1 } };
  await api.invoke('v2_lifecycle_client_hello',
      { envelope: { caller: { kind: 'ui', clientRun: run, resource: { kind: 'app' } }, payload: { clientRun: run } } });
  const small = await time(10000, () => ({ envelope: { caller, payload: { session: 1, text: '想法', kind: 'note' } } }));
  const big = '墨'.repeat((1 << 20) / 3);
  const chinese = await time(20, () => ({ envelope: { caller, payload: { session: 1, text: big, kind: 'note' } } }));
  await api.invoke('bench_report', { small, chinese });
})();
</script></body></html>)HTML";

void BM_PageCallRoundTrip(benchmark::State& state) {
  auto shell = std::make_shared<platform::gtk::GtkShell>();
  auto table = app::build_command_table();
  if (!table || !app::configure_desktop_shell(*shell, *table)) return state.SkipWithError("no start-up");
  std::mutex mu;
  json report;
  auto dispatch = app::invoke_handler_shim(std::make_shared<const app::Dispatcher>(*table));
  shell->set_invoke_handler([&, dispatch](platform::Shell& app, platform::Invocation&& inv) {
    if (inv.command != "bench_report") return dispatch(app, std::move(inv));
    {
      std::lock_guard lock(mu);
      report = inv.args;
    }
    inv.responder.resolve(nullptr);
    app.exit(0);
    return true;
  });
  auto config = app::build_app_config(shell->frontend_scheme());
  if (!config) return state.SkipWithError("no configuration");
  const std::string page = brotli(kPage);
  config->frontend = platform::EmbeddedFrontend();
  config->frontend.add("/index.html", platform::EmbeddedFile{page, "text/html"});
  if (!shell->build(*config)) return state.SkipWithError("the shell did not build (no display?)");

  std::atomic<bool> finished{false};
  std::thread watchdog([&] {
    for (int i = 0; i < 3000 && !finished; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (!finished) shell->exit(3);
  });
  int code = 0;
  for (auto _ : state) {
    code = shell->run(quit::on_run_event);
    std::lock_guard lock(mu);
    state.SetIterationTime(report.value("/small/mean"_json_pointer, 0.0) / 1000.0);
  }
  finished = true;
  watchdog.join();
  if (code != 0) return state.SkipWithError("the page did not report in time");
  std::lock_guard lock(mu);
  state.counters["call_mean_ms"] = report["small"]["mean"].get<double>();
  state.counters["call_p50_ms"] = report["small"]["p50"].get<double>();
  state.counters["call_p99_ms"] = report["small"]["p99"].get<double>();
  state.counters["chinese_1mib_mean_ms"] = report["chinese"]["mean"].get<double>();
  state.counters["chinese_1mib_p50_ms"] = report["chinese"]["p50"].get<double>();
  state.counters["chinese_1mib_p99_ms"] = report["chinese"]["p99"].get<double>();
}
BENCHMARK(BM_PageCallRoundTrip)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace scrivlane

BENCHMARK_MAIN();
