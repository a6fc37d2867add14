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
//
// BM_CaptureRoundTrip: a body capture on the generated novel (make_novel(2000, 1500000), a reply
// of about 2.27 MB: the snapshot with every body) through the shell's line path, as the binary
// serves it: the invoke line read by the driver, the call run on the shell's main loop through
// the dispatcher, its reply framed and written by the line writer (into a stream that keeps
// nothing, so the reader's side is not timed). Timed from the line handed to the driver to the
// reply line written. Target: at most 4 ms (Release).
#include <time.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <mutex>
#include <ostream>
#include <streambuf>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "app/dispatcher.h"
#include "app/startup.h"
#include "client/bootstrap_client_registry.h"
#include "novel.h"
#include "platform/shell/headless_shell.h"
#include "platform/shell/shell_driver.h"
#include "platform/testing/temp_dir.h"
#include "store/doc_state.h"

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

// A stream that keeps nothing and counts the lines written to it.
class CountingBuf : public std::streambuf {
 public:
  size_t bytes = 0;
  size_t lines = 0;

 protected:
  int overflow(int c) override {
    if (c != traits_type::eof()) count(static_cast<char>(c));
    return 0;
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    bytes += static_cast<size_t>(n);
    const char* end = s + n;
    for (const char* p = s; (p = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)))); ++p) {
      ++lines;
    }
    return n;
  }

 private:
  void count(char c) {
    ++bytes;
    lines += c == '\n';
  }
};

double process_cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

void BM_CaptureRoundTrip(benchmark::State& state) {
  platform::testing::TempDir dir;
  const bench::Novel novel = bench::make_novel(2000, 1500000);
  const std::string path = dir / "Book.md";
  std::ofstream(path, std::ios::binary) << novel.text;
  auto loaded = store::load_document_model(path, path, novel.text);
  auto table = app::build_command_table();
  if (!loaded || !table) {
    state.SkipWithError("the novel or the command table did not build");
    return;
  }
  const uint64_t session = loaded->doc.session;
  const std::string section = novel.ids[novel.ids.size() / 2];
  std::string body = loaded->doc.model.node(section)->body.str();
  if (!body.empty() && body.back() == '\n') body.pop_back();

  CountingBuf counted;
  std::ostream out(&counted);
  auto writer = platform::LineWriter::start(out);
  if (!writer) {
    state.SkipWithError("no writer thread");
    return;
  }
  // Each reply handed to the writer is announced; the time ends when the writer has written it.
  std::mutex mu;
  std::condition_variable cv;
  size_t replies = 0;
  size_t failed = 0;
  platform::HeadlessShell shell(
      // The binary's sink: the line's parts go to the writer as they are, never joined.
      [&, w = writer->get()](platform::OutputLine line) {
        const bool response = line.head.starts_with(R"({"type":"response")");
        const bool ok = line.head.ends_with(R"(,"ok":true,"value":)") && line.body.starts_with(R"({"session":)");
        w->write(std::move(line));
        if (!response) return;
        std::lock_guard lock(mu);
        ++replies;
        failed += !ok;
        cv.notify_all();
      },
      1);
  if (!app::register_managed_states(shell)) {
    state.SkipWithError("the states were not managed");
    return;
  }
  auto dispatcher = std::make_shared<const app::Dispatcher>(std::move(*table));
  shell.set_invoke_handler(app::invoke_handler_shim(dispatcher));
  shell.states().try_get<store::DocState>()->lock()->set_open(std::move(loaded->doc));
  {
    auto registry = shell.states().try_get<client::BootstrapClientRegistry>();
    auto clients = registry->clients.lock();
    auto claim = std::make_shared<const client::ClientClaim>(client::ClientClaim{kRun, 1});
    clients->entries[client::ClientKey{"main", "main"}] =
        client::ClientEntry{client::ClientEntryState::Active, claim, kRun, 1};
  }
  std::thread loop([&] { shell.run(nullptr); });

  const nlohmann::json caller = {
      {"kind", "ui"}, {"clientRun", kRun}, {"resource", {{"kind", "document-current"}, {"session", session}}}};
  uint64_t revision = 0;
  size_t sent = 0;
  double cpu = 0;
  for (auto _ : state) {
    state.PauseTiming();
    body += "字";
    const nlohmann::json payload = {
        {"session", session}, {"node", section}, {"body", body + "\n"}, {"revision", ++revision}};
    const std::string line = nlohmann::json{{"type", "invoke"},
                                            {"id", revision},
                                            {"cmd", "v2_document_mutation_capture_body"},
                                            {"args", {{"envelope", {{"caller", caller}, {"payload", payload}}}}}}
                                 .dump();
    state.ResumeTiming();
    const double cpu_start = process_cpu_seconds();
    if (platform::drive_line(shell, line)) state.SkipWithError("the driver refused the line");
    {
      std::unique_lock lock(mu);
      cv.wait(lock, [&] { return replies > sent; });
    }
    (*writer)->flush();
    cpu += process_cpu_seconds() - cpu_start;
    ++sent;
  }
  shell.request_exit();
  loop.join();
  if (failed != 0) state.SkipWithError("a capture was not answered with its snapshot");
  state.counters["reply_bytes"] =
      static_cast<double>(counted.bytes) / static_cast<double>(std::max<size_t>(counted.lines, 1));
  state.counters["process_cpu_ms"] = benchmark::Counter(cpu * 1e3 / static_cast<double>(std::max<size_t>(sent, 1)));
}
BENCHMARK(BM_CaptureRoundTrip)->Unit(benchmark::kMillisecond)->MinTime(2);

}  // namespace

BENCHMARK_MAIN();
