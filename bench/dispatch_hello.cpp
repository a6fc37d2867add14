// The client hello round trip as the binary runs it: the desktop shell configured by the start-up
// (headless shell, command table, managed states, page-load hook), an input line read by the
// JSON-lines driver, the hello on the main loop, and its response line. No target: recorded to see
// what a page pays to claim its client run.
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "app/startup.h"
#include "config/generated_context.h"
#include "platform/shell/headless_shell.h"
#include "platform/shell/shell_driver.h"

namespace {

using namespace scrivlane;
using nlohmann::json;

// Collects output lines; waits for the one a predicate accepts.
class Lines {
 public:
  void push(std::string line) {
    std::lock_guard lock(mu_);
    last_ = std::move(line);
    ++count_;
    cv_.notify_all();
  }
  // Waits for the next line after the `seen`-th and returns it.
  std::string wait_after(size_t seen) {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return count_ > seen; });
    return last_;
  }
  size_t count() {
    std::lock_guard lock(mu_);
    return count_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::string last_;
  size_t count_ = 0;
};

void BM_ClientHelloRoundTrip(benchmark::State& state) {
  Lines lines;
  auto shell = std::make_shared<platform::HeadlessShell>([&](std::string line) { lines.push(std::move(line)); });
  auto table = app::build_command_table();
  auto config = config::generated_context(shell->frontend_scheme());
  if (!table || !config || !app::configure_desktop_shell(*shell, *table) || !shell->build(*config)) {
    state.SkipWithError("the desktop shell did not configure");
    return;
  }
  std::future<int> loop = std::async(std::launch::async, [&] { return shell->run({}); });
  lines.wait_after(0);  // ready

  size_t seen = lines.count();
  (void)platform::drive_line(*shell, R"({"type":"page-load","event":"started","url":"scrivlane://localhost/"})");
  (void)platform::drive_line(*shell, R"({"type":"page-load","event":"finished","url":"scrivlane://localhost/"})");
  json eval = json::parse(lines.wait_after(seen));
  const std::string script = eval["script"].get<std::string>();
  const size_t open = script.find('"');
  const std::string run = script.substr(open + 1, script.rfind('"') - open - 1);

  const json caller = {{"kind", "ui"}, {"clientRun", run}, {"resource", {{"kind", "app"}}}};
  const std::string line = json{{"type", "invoke"},
                                {"id", 1},
                                {"cmd", "v2_lifecycle_client_hello"},
                                {"args", {{"envelope", {{"caller", caller}, {"payload", {{"clientRun", run}}}}}}}}
                               .dump();
  size_t failed = 0;
  for (auto _ : state) {
    seen = lines.count();
    (void)platform::drive_line(*shell, line);
    failed += lines.wait_after(seen).find("\"ok\":true") == std::string::npos;
  }
  if (failed != 0) state.SkipWithError("a hello was refused");
  state.counters["hellos_per_second"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);

  shell->exit(0);
  loop.wait();
}
BENCHMARK(BM_ClientHelloRoundTrip)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
