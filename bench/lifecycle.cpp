// Benchmarks of lifecycle transitions on the generated novel of novel.h (1.5 MB in 2,000
// sections), from journal_transition's entry to its outcome, with effects that complete at once:
// - opening it with nothing open (budget 20 ms: parse, snapshot and its projection);
// - closing it clean (budget 10 ms: three digests of the text);
// - a replayed outcome (budget 50 us: one small digest);
// - transition_status and its JSON for a committed-core record holding the novel's projection
//   (budget 6 ms).
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <benchmark/benchmark.h>

#include "base/canonical_json.h"
#include "client/bootstrap_client_registry.h"
#include "lifecycle/authoritative_snapshot.h"
#include "lifecycle/operation_admission.h"
#include "lifecycle/operation_queries.h"
#include "lifecycle/transition_wire.h"
#include "novel.h"
#include "store/snapshot.h"

namespace {

using namespace scrivlane;

const std::string kRun = "1:01J00000000000000000000000";

// A folder holding the novel, and a registry whose client run kRun is active.
struct Bench {
  Bench() {
    dir = std::filesystem::temp_directory_path() / ("scrivlane-bench-lifecycle-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    path = std::filesystem::canonical(dir).string() + "/长夜行.md";
    std::ofstream(path, std::ios::binary) << bench::make_novel(2000, 1500000).text;
    auto clients = registry.clients.lock();
    clients->entries[{"main", "main"}] =
        client::ClientEntry{client::ClientEntryState::Active, std::make_shared<client::ClientClaim>(), kRun, 1};
  }
  ~Bench() { std::filesystem::remove_all(dir); }

  lifecycle::TransitionRequest request(lifecycle::TransitionTarget target, std::optional<uint64_t> expected) {
    lifecycle::TransitionRequest r;
    r.operation = {kRun, ++sequence};
    r.expected_session = expected;
    r.target = std::move(target);
    r.recovery_payload_digest = base::canonical_json_digest(nlohmann::json::array());
    return r;
  }
  client::TransitionOutcome run(const lifecycle::TransitionRequest& r) {
    auto out = lifecycle::journal_transition(registry, coordinator, state, caller, r, std::nullopt);
    if (!out) std::abort();
    return *out;
  }
  void ack(const lifecycle::TransitionRequest& r) {
    if (!lifecycle::transition_ack(registry, caller, r.operation)) std::abort();
  }
  std::optional<uint64_t> open_session() {
    auto slot = state.lock();
    return slot->session();
  }

  std::filesystem::path dir;
  std::string path;
  client::BootstrapClientRegistry registry;
  lifecycle::LifecycleCoordinator coordinator;
  store::DocState state;
  lifecycle::OperationCaller caller{{"main", "main"}, kRun};
  uint64_t sequence = 0;
};

Bench& bench_world() {
  // Left alive to the end of the process (its threads may outlive static destruction); its
  // folder goes at exit.
  static Bench* b = [] {
    Bench* made = new Bench();
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(bench_world().dir, ignored);
    });
    return made;
  }();
  return *b;
}

void BM_OpenNovel(benchmark::State& s) {
  Bench& b = bench_world();
  for (auto _ : s) {
    s.PauseTiming();
    b.state.lock()->set_empty();
    auto r = b.request(lifecycle::TransitionTarget{lifecycle::TransitionTarget::Open{b.path}}, std::nullopt);
    s.ResumeTiming();
    auto out = b.run(r);
    benchmark::DoNotOptimize(out);
    s.PauseTiming();
    b.ack(r);
    s.ResumeTiming();
  }
}
BENCHMARK(BM_OpenNovel)->Unit(benchmark::kMillisecond);

void BM_CloseClean(benchmark::State& s) {
  Bench& b = bench_world();
  for (auto _ : s) {
    s.PauseTiming();
    b.state.lock()->set_empty();
    auto open = b.request(lifecycle::TransitionTarget{lifecycle::TransitionTarget::Open{b.path}}, std::nullopt);
    b.run(open);
    b.ack(open);
    auto close = b.request(lifecycle::TransitionTarget{lifecycle::TransitionTarget::Close{}}, b.open_session());
    s.ResumeTiming();
    auto out = b.run(close);
    benchmark::DoNotOptimize(out);
    s.PauseTiming();
    if (!std::holds_alternative<client::TransitionOutcome::Committed>(out.value)) s.SkipWithError("close aborted");
    b.ack(close);
    s.ResumeTiming();
  }
}
BENCHMARK(BM_CloseClean)->Unit(benchmark::kMillisecond);

void BM_ReplayedOutcome(benchmark::State& s) {
  Bench& b = bench_world();
  b.state.lock()->set_empty();
  auto open = b.request(lifecycle::TransitionTarget{lifecycle::TransitionTarget::Open{b.path}}, std::nullopt);
  b.run(open);
  for (auto _ : s) {
    auto out = b.run(open);
    benchmark::DoNotOptimize(out);
  }
  b.ack(open);
}
BENCHMARK(BM_ReplayedOutcome)->Unit(benchmark::kMicrosecond);

void BM_StatusOfCommittedCore(benchmark::State& s) {
  Bench& b = bench_world();
  b.state.lock()->set_empty();
  auto open = b.request(lifecycle::TransitionTarget{lifecycle::TransitionTarget::Open{b.path}}, std::nullopt);
  b.run(open);
  b.ack(open);
  std::shared_ptr<const std::string> projection;
  {
    auto slot = b.state.lock();
    projection = std::make_shared<const std::string>(
        lifecycle::authoritative_snapshot_json(store::build_document_snapshot(*slot->open())));
  }
  const ipc::OperationId op{kRun, ++b.sequence};
  client::insert_operation_record(b.registry.journal, op, "sha256:x",
                                  client::OperationStatus{client::OperationStatus::CommittedCore{1, projection}});
  for (auto _ : s) {
    auto status = lifecycle::transition_status(b.registry, b.caller, op);
    std::string text;
    lifecycle::transition_status_to_json(*status, text);
    benchmark::DoNotOptimize(text);
  }
  b.registry.journal.lock()->records.erase(op);
}
BENCHMARK(BM_StatusOfCommittedCore)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
