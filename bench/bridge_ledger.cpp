// The pending-inject ledger with 10,000 young 200-byte lines, half of this run and half of the
// live parent process, none of them an orphan:
// - one sweeper cycle called directly with its buffers kept from one cycle to the next, as the
//   sweeper thread keeps them (budget 15 ms); beside it the same cycle with buffers of its own,
//   the ledger read in place alone, and the read into JSON values that removals use;
// - the claim's append of one line (its own work beyond a bare write and flush of the same file:
//   budget 30 us), beside that bare write and flush.
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <benchmark/benchmark.h>

#include "base/time.h"
#include "bridge/pending_inject_sweeper.h"
#include "bridge/pending_ledger.h"
#include "bridge/pending_ledger_scan.h"
#include "bridge/process_run_id.h"
#include "platform/shell/testing/fake_shell.h"
#include "platform/testing/temp_dir.h"

namespace scrivlane {
namespace {

struct World {
  platform::testing::TempDir dir;
  platform::testing::FakeShell shell;
  std::string ledger = dir / "pending-injects.jsonl";
  int64_t now = base::now_unix_ms();

  World() {
    std::ofstream out(ledger, std::ios::binary | std::ios::trunc);
    const std::string parent_run = std::to_string(::getppid()) + "-1";
    for (int i = 0; i < 10'000; ++i) {
      nlohmann::json line = {{"kind", "idea"},
                             {"run", i % 2 == 0 ? bridge::process_run_id() : parent_run},
                             {"ticket", "ticket-" + std::to_string(i)},
                             {"ts", now}};
      line["text"] = std::string(200 - line.dump().size() - 10, 'x');
      out << line.dump() << "\n";
    }
  }
};

World& world() {
  static World w;
  return w;
}

bridge::InjectCapture refusing_capture(bool& captured) {
  return [&captured](platform::Shell&, std::string_view, std::string_view,
                     std::optional<std::string_view>) -> base::Result<std::string> {
    captured = true;
    return base::fail("no capture expected");
  };
}

void BM_SweepCycleOverYoungLines(benchmark::State& s) {
  World& w = world();
  bool captured = false;
  const bridge::InjectCapture capture = refusing_capture(captured);
  bridge::PendingLedgerScan scan;
  for (auto _ : s) bridge::sweep_pending_injects(w.shell, w.ledger, static_cast<uint64_t>(w.now), capture, scan);
  if (captured) s.SkipWithError("a young line was captured");
}
BENCHMARK(BM_SweepCycleOverYoungLines)->Unit(benchmark::kMillisecond)->UseRealTime();

// The cycle with buffers of its own, handed back at its end.
void BM_SweepCycleFreshBuffers(benchmark::State& s) {
  World& w = world();
  bool captured = false;
  const bridge::InjectCapture capture = refusing_capture(captured);
  for (auto _ : s) bridge::sweep_pending_injects(w.shell, w.ledger, static_cast<uint64_t>(w.now), capture);
  if (captured) s.SkipWithError("a young line was captured");
}
BENCHMARK(BM_SweepCycleFreshBuffers)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ScanLedgerOfYoungLines(benchmark::State& s) {
  World& w = world();
  bridge::PendingLedgerScan scan;
  for (auto _ : s) {
    std::lock_guard lock(bridge::pending_ledger_mutex());
    auto file = bridge::lock_pending_ledger(w.ledger);
    if (!scan.read(w.ledger) || scan.lines().size() < 10'000) s.SkipWithError("the ledger did not read");
    benchmark::DoNotOptimize(scan.lines().data());
  }
}
BENCHMARK(BM_ScanLedgerOfYoungLines)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ReadLedgerOfYoungLines(benchmark::State& s) {
  World& w = world();
  for (auto _ : s) {
    std::lock_guard lock(bridge::pending_ledger_mutex());
    auto file = bridge::lock_pending_ledger(w.ledger);
    auto lines = bridge::read_pending_ledger(w.ledger);
    if (!lines || lines->size() < 10'000) s.SkipWithError("the ledger did not read");
    benchmark::DoNotOptimize(lines);
  }
}
BENCHMARK(BM_ReadLedgerOfYoungLines)->Unit(benchmark::kMillisecond)->UseRealTime();

bridge::PendingInjectRecord claim_record(uint64_t n) {
  return {"idea",
          bridge::process_run_id(),
          "dictated-self",
          std::string(120, 'y'),
          "claim-" + std::to_string(n),
          static_cast<uint64_t>(base::now_unix_ms())};
}

void BM_ClaimAppend(benchmark::State& s) {
  World& w = world();
  uint64_t n = 0;
  for (auto _ : s) {
    if (!bridge::append_pending_inject_record(w.ledger, claim_record(n++))) s.SkipWithError("the append failed");
  }
}
BENCHMARK(BM_ClaimAppend)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The same bytes written and flushed on a descriptor kept open: what the append cannot avoid.
void BM_BareWriteAndFsync(benchmark::State& s) {
  World& w = world();
  const int fd = ::open(w.ledger.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  const std::string line = bridge::pending_inject_record_line(claim_record(0)) + "\n";
  for (auto _ : s) {
    if (::write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size()) || ::fsync(fd) != 0) {
      s.SkipWithError("the bare write failed");
    }
  }
  ::close(fd);
}
BENCHMARK(BM_BareWriteAndFsync)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
}  // namespace scrivlane

BENCHMARK_MAIN();
