// The GTK shell's channel on a real display: a `v2_` call from the page's script through the web
// process and the shell to the dispatcher and back. The page (the desktop start-up with a test page
// in place of the frontend) takes its client run, says hello, then times, with the page's own
// clock, 10,000 calls of a guarded command refused at its session check, 20 calls carrying a
// 1 MiB Chinese text, 10 fetches of the largest file of a frontend of the shipped shape (its 5.9 MB
// compressed script) from the frontend scheme, request start to the whole response received, and
// 60 body captures on the generated novel (make_novel(2000, 1500000)), each answered with the
// whole snapshot (about 2.27 MB) and timed until its promise resolves with the parsed value. The
// figures are the page's percentiles and means (manual time: the mean of the small call), beside
// the shares measured on their own: decompressing the largest file, the page writing the 1 MiB
// argument and parsing a capture's reply, the shell reading the 1 MiB argument, and the core's
// capture (wall and processor time) and the reply's hand-over to the web process on the main loop.
// Targets (Release): the small call p50 1 ms, p99 5 ms; the 1 MiB argument p50 25 ms; the body
// capture p50 8 ms; the largest file served within 150 ms.
// Run inside tests/gui/gui-session.
#include <brotli/encode.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "app/dispatcher.h"
#include "app/startup.h"
#include "client/page_load.h"
#include "novel.h"
#include "platform/gtk/call_message.h"
#include "platform/gtk/gtk_shell.h"
#include "platform/program_path.h"
#include "platform/testing/temp_dir.h"
#include "quit/quit_coordinator.h"
#include "store/doc_state.h"

extern char** environ;

namespace scrivlane::config {
// A frontend of the shipped shape, generated and embedded when this benchmark builds.
platform::EmbeddedFrontend bench_shipped_frontend();
}  // namespace scrivlane::config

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

// Wall and processor time (the calling thread's) at one moment.
struct Clocks {
  std::chrono::steady_clock::time_point wall;
  double cpu_ms = 0;
  static Clocks now() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return {std::chrono::steady_clock::now(),
            static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6};
  }
};

// The mean wall and processor time of the spans added.
struct CallShare {
  double wall = 0, cpu = 0;
  size_t count = 0;
  void add(const Clocks& from, const Clocks& to) {
    wall += std::chrono::duration<double, std::milli>(to.wall - from.wall).count();
    cpu += to.cpu_ms - from.cpu_ms;
    ++count;
  }
  double wall_ms() const { return count ? wall / static_cast<double>(count) : 0; }
  double cpu_ms() const { return count ? cpu / static_cast<double>(count) : 0; }
};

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
  // The page's own share of it: writing the argument's text.
  const s0 = performance.now();
  for (let i = 0; i < 10; ++i) JSON.stringify({ envelope: { caller, payload: { session: 1, text: big, kind: 'note' } } });
  chinese.stringify = (performance.now() - s0) / 10;
  // Body captures on the novel, each typing one more character at the end of a chapter's body:
  // every reply carries the whole snapshot. The time ends when the promise resolves with the
  // parsed value.
  // The largest file of the shipped frontend, fetched from the frontend scheme: request start to
  // the whole response received.
  const largest = await api.invoke('bench_largest_file', {});
  const loads = [];
  let received = 0;
  for (let i = 0; i < 10; ++i) {
    const t0 = performance.now();
    const response = await fetch(largest.path, { cache: 'no-store' });
    received = (await response.arrayBuffer()).byteLength;
    loads.push(performance.now() - t0);
  }
  const served = { first: loads[0], p50: pct(loads, 0.5), max: Math.max(...loads), bytes: received };
  const novel = await api.invoke('bench_open_novel', {});
  const owner = { kind: 'ui', clientRun: run, resource: { kind: 'document-current', session: novel.session } };
  let body = novel.body.replace(/\n$/, '');
  const xs = [];
  let failed = null;
  let last = null;
  const start = performance.now();
  for (let revision = 1; revision <= 60; ++revision) {
    body += '字';
    const payload = { session: novel.session, node: novel.node, body: body + '\n', revision };
    const t0 = performance.now();
    const value = await api.invoke('v2_document_mutation_capture_body', { envelope: { caller: owner, payload } })
        .catch((e) => ({ rejected: e }));
    xs.push(performance.now() - t0);
    if (!value || value.status !== 'modeled' || !value.result || !value.result.snapshot) failed = failed || value;
    last = value;
  }
  const mean = (performance.now() - start) / xs.length;
  // The page's own share: parsing a reply of the same text.
  const text = JSON.stringify(last);
  const p0 = performance.now();
  for (let i = 0; i < 10; ++i) JSON.parse(text);
  const parse = (performance.now() - p0) / 10;
  const capture = { p50: pct(xs, 0.5), p99: pct(xs, 0.99), mean, parse, failed: failed ? JSON.stringify(failed).slice(0, 300) : null };
  await api.invoke('bench_report', { small, chinese, capture, served });
})();
</script></body></html>)HTML";

void BM_PageCallRoundTrip(benchmark::State& state) {
  auto shell = std::make_shared<platform::gtk::GtkShell>();
  auto table = app::build_command_table();
  if (!table || !app::configure_desktop_shell(*shell, *table)) return state.SkipWithError("no start-up");
  std::mutex mu;
  json report;
  platform::testing::TempDir dir;
  std::string section;
  // The shipped frontend's largest file (by its compressed size), served beside the test page.
  const platform::EmbeddedFrontend shipped = config::bench_shipped_frontend();
  std::string largest_path;
  const platform::EmbeddedFile* largest = nullptr;
  for (const auto& [path, file] : shipped.files()) {
    if (!largest || file.brotli.size() > largest->brotli.size()) {
      largest_path = path;
      largest = &file;
    }
  }
  if (!largest) return state.SkipWithError("no shipped frontend");
  // The core's share of each body capture, on the main loop: from the call handed to the
  // dispatcher to its answer (the capture, the snapshot, the reply written), and from the answer to
  // the reply handed to the web process.
  CallShare core, send;
  std::optional<Clocks> answered;
  size_t reply_bytes = 0;
  auto dispatch = app::invoke_handler_shim(std::make_shared<const app::Dispatcher>(*table));
  shell->set_invoke_handler([&, dispatch](platform::Shell& app, platform::Invocation&& inv) {
    if (inv.command == "bench_open_novel") {
      const bench::Novel novel = bench::make_novel(2000, 1500000);
      const std::string path = dir.write("长夜行.md", novel.text);
      auto loaded = store::load_document_model(path, path, novel.text);
      if (!loaded) {
        inv.responder.reject_message("the novel did not load");
        return true;
      }
      section = novel.ids[novel.ids.size() / 2];
      const json answer = {
          {"session", loaded->doc.session}, {"node", section}, {"body", loaded->doc.model.node(section)->body.str()}};
      app.states().try_get<store::DocState>()->lock()->set_open(std::move(loaded->doc));
      inv.responder.resolve(answer);
      return true;
    }
    if (inv.command == "bench_largest_file") {
      inv.responder.resolve(json{{"path", largest_path}});
      return true;
    }
    if (inv.command == "v2_document_mutation_capture_body") {
      const Clocks start = Clocks::now();
      answered.reset();
      platform::Responder page = std::move(inv.responder);
      inv.responder = platform::Responder([&, page](platform::InvokeAnswer answer) mutable {
        answered = Clocks::now();
        reply_bytes = answer.json.size();
        answer.ok ? page.resolve_text(std::move(answer.json)) : page.reject_text(std::move(answer.json));
      });
      const bool known = dispatch(app, std::move(inv));
      if (answered) {
        core.add(start, *answered);
        send.add(*answered, Clocks::now());
      }
      return known;
    }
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
  config->frontend.add(largest_path, *largest);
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
  state.counters["chinese_1mib_page_stringify_ms"] = report["chinese"]["stringify"].get<double>();
  state.counters["largest_file_bytes"] = report["served"]["bytes"].get<double>();
  state.counters["largest_file_first_ms"] = report["served"]["first"].get<double>();
  state.counters["largest_file_p50_ms"] = report["served"]["p50"].get<double>();
  state.counters["largest_file_max_ms"] = report["served"]["max"].get<double>();
  // The frontend scheme's own share of serving it: decompressing the file, timed here on its own.
  {
    CallShare decompress;
    for (int i = 0; i < 10; ++i) {
      const Clocks from = Clocks::now();
      auto bytes = platform::decompress_embedded(largest->brotli);
      if (!bytes) return state.SkipWithError("the largest file did not decompress");
      decompress.add(from, Clocks::now());
    }
    state.counters["largest_file_decompress_ms"] = decompress.wall_ms();
    state.counters["largest_file_decompress_cpu_ms"] = decompress.cpu_ms();
  }
  // The shell's reading of the same argument text, timed here on its own.
  {
    const std::string run = "1:01J00000000000000000000000";
    std::string big;
    for (size_t i = 0; i < (1u << 20) / 3; ++i) big += "墨";
    const std::string text =
        json{{"envelope",
              {{"caller",
                {{"kind", "ui"}, {"clientRun", run}, {"resource", {{"kind", "document-current"}, {"session", 1}}}}},
               {"payload", {{"session", 1}, {"text", big}, {"kind", "note"}}}}}}
            .dump();
    CallShare read;
    for (int i = 0; i < 20; ++i) {
      const Clocks from = Clocks::now();
      auto args = platform::gtk::read_call_args("v2_document_mutation_capture_text", text);
      if (!args) return state.SkipWithError("the argument did not read");
      read.add(from, Clocks::now());
    }
    state.counters["chinese_1mib_args_read_ms"] = read.wall_ms();
    state.counters["chinese_1mib_args_read_cpu_ms"] = read.cpu_ms();
  }
  if (!report["capture"]["failed"].is_null()) {
    const std::string why =
        "a body capture was not answered with its snapshot: " + report["capture"]["failed"].get<std::string>();
    return state.SkipWithError(why.c_str());
  }
  state.counters["capture_p50_ms"] = report["capture"]["p50"].get<double>();
  state.counters["capture_p99_ms"] = report["capture"]["p99"].get<double>();
  state.counters["capture_mean_ms"] = report["capture"]["mean"].get<double>();
  state.counters["capture_page_parse_ms"] = report["capture"]["parse"].get<double>();
  state.counters["capture_core_ms"] = core.wall_ms();
  state.counters["capture_core_cpu_ms"] = core.cpu_ms();
  state.counters["capture_send_ms"] = send.wall_ms();
  state.counters["capture_reply_bytes"] = static_cast<double>(reply_bytes);
}
BENCHMARK(BM_PageCallRoundTrip)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// Cold start: this program started again as a child that runs the desktop start-up with the
// application's own embedded frontend (the start page) or with a frontend of the shipped shape
// (185 files, one script of about 5.9 MB compressed), and ends at its first page-load finished.
// The child prints the monotonic clock at that moment, its processor time and the time from
// page-load started to finished; the parent takes the clock just before the exec.
constexpr std::string_view kColdStartFlag = "--cold-start-child=";

double monotonic_ms() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) * 1000.0 + static_cast<double>(t.tv_nsec) / 1e6;
}

double process_cpu_ms() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1000.0 + static_cast<double>(t.tv_nsec) / 1e6;
}

int cold_start_child(std::string_view which) {
  auto shell = std::make_shared<platform::gtk::GtkShell>();
  auto table = app::build_command_table();
  if (!table || !app::configure_desktop_shell(*shell, *table)) return 2;
  double started = 0;
  shell->set_page_load_handler([&](platform::Shell& app, const platform::PageLoadEvent& event) {
    client::on_page_load(app, event);
    if (event.kind == platform::PageLoadKind::Started) {
      started = monotonic_ms();
      return;
    }
    const double now = monotonic_ms();
    std::printf("cold-start %.3f %.3f %.3f\n", now, process_cpu_ms(), now - started);
    std::fflush(stdout);
    app.exit(0);
  });
  auto config = app::build_app_config(shell->frontend_scheme());
  if (!config) return 2;
  if (which == "shipped") config->frontend = config::bench_shipped_frontend();
  if (!shell->build(*config)) return 2;
  return shell->run(quit::on_run_event);
}

void BM_ColdStart(benchmark::State& state) {
  const std::string which = state.range(0) == 0 ? "start" : "shipped";
  const std::string flag = std::string(kColdStartFlag) + which;
  double cpu_total = 0, load_total = 0;
  int runs = 0;
  for (auto _ : state) {
    int out[2];
    if (pipe(out) != 0) return state.SkipWithError("no pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    char* argv[] = {const_cast<char*>("/proc/self/exe"), const_cast<char*>(flag.c_str()), nullptr};
    pid_t pid = 0;
    const double before = monotonic_ms();
    const int spawned = posix_spawn(&pid, "/proc/self/exe", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    if (spawned != 0) return state.SkipWithError("the child did not start");
    std::string text;
    char buf[256];
    for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    double finished = 0, cpu = 0, load = 0;
    if (std::sscanf(text.c_str(), "cold-start %lf %lf %lf", &finished, &cpu, &load) != 3 || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0) {
      return state.SkipWithError("the child reported no page load");
    }
    state.SetIterationTime((finished - before) / 1000.0);
    cpu_total += cpu;
    load_total += load;
    ++runs;
  }
  state.counters["child_cpu_ms"] = cpu_total / runs;
  state.counters["load_started_to_finished_ms"] = load_total / runs;
}
BENCHMARK(BM_ColdStart)->Arg(0)->Arg(1)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace scrivlane

int main(int argc, char** argv) {
  // Recorded as the application records its own image, so that a web-process extension beside
  // this program (webext/) is the one loaded, else the build's.
  scrivlane::platform::record_program_image(argc, argv);
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg.starts_with(scrivlane::kColdStartFlag)) {
      return scrivlane::cold_start_child(arg.substr(scrivlane::kColdStartFlag.size()));
    }
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
