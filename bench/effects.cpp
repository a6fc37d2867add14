// Benchmarks of the post-commit effects, with the application's adapter on a shell without a
// display, on the generated novel of novel.h (1.5 MB in 2,000 sections):
// - the six effects of opening the novel over another document, run as one batch on their worker
//   threads, with an empty pending-inject ledger (budget 10 ms; the heaviest is the watcher's
//   first look at the file, one SHA-256 pass);
// - a journal flush into a journal of a million events and into an empty one (budget 0.25 ms
//   each, the first within 10% of the second: the append reads one byte and syncs nothing);
// - the orphan flush over 10,000 young 200-byte lines of this run, capturing none (budget 20 ms:
//   2 MB parsed once).
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <benchmark/benchmark.h>

#include "base/time.h"
#include "bridge/pending_ledger.h"
#include "bridge/process_run_id.h"
#include "client/published_context.h"
#include "discussions/pane_registry.h"
#include "engines/discuss_state.h"
#include "files/observation_registry.h"
#include "files/sidecar.h"
#include "lifecycle/effect_adapter_factory.h"
#include "lifecycle/effect_runtime.h"
#include "lifecycle/lifecycle_effect_adapter.h"
#include "lifecycle/orphan_inject_flush.h"
#include "novel.h"
#include "platform/app_folder.h"
#include "platform/shell/testing/fake_shell.h"
#include "store/doc_state.h"
#include "store/doc_watcher.h"
#include "store/document_loading.h"
#include "store/issued_document_registry.h"
#include "store/snapshot_delivery.h"

namespace {

using namespace scrivlane;
using namespace scrivlane::lifecycle;

class NoEvents final : public ipc::EventEmitter {
 public:
  base::Result<void> emit(std::string_view, std::string) override { return {}; }
};

struct World {
  World() {
    dir = std::filesystem::temp_directory_path() / ("scrivlane-bench-effects-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir / "app");
    root = std::filesystem::canonical(dir).string();
    platform::set_app_folder_resolver_for_testing([f = root + "/app"]() -> base::Result<std::string> { return f; });
    path = root + "/长夜行.md";
    const std::string text = bench::make_novel(2000, 1500000).text;
    std::ofstream(path, std::ios::binary) << text;
    auto doc = store::load_document(path, path, text);
    if (!doc) std::abort();
    files::record_written_witness(path, text);
    store::IssuedDocumentRegistry::global().issue(path);
    novel = EffectDocument{doc->canonical_path, doc->source_path, doc->session};
    doc_state->lock()->set_open(std::move(*doc));
    shell.states().manage(doc_state);
    shell.states().manage(std::make_shared<store::DocWatcher>());
    shell.states().manage(std::make_shared<client::PublishedContext>());
    shell.states().manage(std::make_shared<store::DocumentSnapshotDeliveryState>());
    shell.states().manage(std::make_shared<discussions::DiscussionPaneRegistry>());
    shell.states().manage(std::make_shared<engines::DiscussState>());
    adapter = make_lifecycle_effect_adapter(shell, events);
  }
  ~World() { std::filesystem::remove_all(dir); }

  PlannedEffect planned(EffectPayload payload) {
    PlannedEffect e;
    e.operation = operation;
    e.kind = payload.kind();
    const EffectTargetValue target = planned_target_value(payload);
    e.target = target.target;
    e.session = target.session;
    e.warning_only = e.kind == EffectKind::JournalFlush;
    e.deadline = planned_effect_deadline(e.kind);
    auto a = adapter;
    e.attempt = [a, payload](const EffectAttemptContext& c) { return a->apply_lifecycle_effect(payload, c); };
    if (!e.warning_only) e.retry = e.attempt;
    return e;
  }
  // A current attempt of `kind` for `target`.
  EffectAttemptContext admit(EffectKind kind, const EffectTargetValue& target) {
    EffectKey key{"bench", ++sequence, kind};
    EffectRecord record;
    record.target = target.target;
    record.session = target.session;
    coordination.runtime->state().lock()->records[key] = record;
    return {key, 1, coordination.runtime};
  }

  std::filesystem::path dir;
  std::string root;
  std::string path;
  EffectDocument novel;
  platform::testing::FakeShell shell;
  std::shared_ptr<store::DocState> doc_state = std::make_shared<store::DocState>();
  std::shared_ptr<ipc::EventEmitter> events = std::make_shared<NoEvents>();
  std::shared_ptr<LifecycleEffectAdapter> adapter;
  EffectCoordination coordination;
  ipc::OperationId operation{"bench", 0};
  uint64_t sequence = 0;
};

World& world() {
  // Left alive to the end of the process (its threads may outlive static destruction); its
  // watcher stops and its folder goes at exit.
  static World* w = [] {
    World* made = new World();
    std::atexit([] {
      World& w = world();
      // The document's watcher stops first (dropping its binding waits for its handler), so that
      // removing the folder is not delivered to a handler while the process winds down.
      if (auto watcher = w.shell.states().try_get<store::DocWatcher>()) {
        std::optional<store::DocWatchBinding> bound;
        {
          auto slot = watcher->lock();
          bound = std::move(*slot);
          slot->reset();
        }
      }
      std::error_code ignored;
      std::filesystem::remove_all(w.dir, ignored);
    });
    return made;
  }();
  return *w;
}

void BM_OpenEffectsBatch(benchmark::State& s) {
  World& w = world();
  const EffectDocument outgoing{w.root + "/Other.md", w.root + "/Other.md", w.novel.session + 1000};
  std::filesystem::remove(w.root + "/app/pending-injects.jsonl");
  for (auto _ : s) {
    s.PauseTiming();
    w.operation.sequence = ++w.sequence;
    w.adapter->apply_lifecycle_effect_discussions(outgoing);
    EffectPlan plan;
    const auto& op = w.operation;
    plan.push_back(w.planned({JournalFlushPayload{w.novel, op, JournalPhase::Open}}));
    plan.push_back(w.planned({WatcherBindPayload{w.novel}}));
    plan.push_back(w.planned({ApiContextPublishPayload{w.novel, w.novel}}));
    plan.push_back(w.planned({AssetScopeGrantPayload{w.novel}}));
    plan.push_back(w.planned({DiscussionTeardownPayload{outgoing}}));
    plan.push_back(w.planned({OrphanInjectFlushPayload{w.novel}}));
    s.ResumeTiming();
    auto outcome = run_effect_batch(w.coordination, op, std::move(plan));
    if (!outcome || outcome->size() != 6) {
      s.SkipWithError("the batch was refused");
      break;
    }
    const auto unfinished = std::find_if(outcome->begin(), outcome->end(), [](const EffectResult& r) {
      return r.result_class != EffectFailure::Completed;
    });
    if (unfinished != outcome->end()) {
      s.SkipWithError(("an effect did not complete: " + std::string(effect_kind_name(unfinished->kind))).c_str());
      break;
    }
  }
}
BENCHMARK(BM_OpenEffectsBatch)->Unit(benchmark::kMillisecond)->UseRealTime();

// One journal flush into a journal of `events` lines at the start (0: an empty one, which holds
// only the lines the benchmark's own iterations appended).
void journal_flush(benchmark::State& s, size_t events) {
  World& w = world();
  const std::string journal = *files::sidecar_dir(w.path) + "/journal.jsonl";
  std::filesystem::create_directories(*files::sidecar_dir(w.path));
  {
    std::ofstream out(journal, std::ios::binary | std::ios::trunc);
    const std::string line =
        "{\"ev\":\"capture\",\"kind\":\"idea\",\"node\":\"01HZZZZZZZZZZZZZZZZZZZZZ0A\",\"ts\":1767225600000}\n";
    for (size_t i = 0; i < events; ++i) out << line;
  }
  const JournalFlushPayload payload{w.novel, {"bench", 1}, JournalPhase::Reload};
  const auto target = EffectTargetValue::of_path(w.novel.document_ref, w.novel.session);
  for (auto _ : s) {
    s.PauseTiming();
    auto context = w.admit(EffectKind::JournalFlush, target);
    s.ResumeTiming();
    if (apply_journal_flush(payload, context) != EffectApplication::completed(target)) {
      s.SkipWithError("the flush failed");
      break;
    }
    s.PauseTiming();
    w.coordination.runtime->state().lock()->records.erase(context.key);
    s.ResumeTiming();
  }
  std::filesystem::remove(journal);
}
void BM_JournalFlushIntoAMillionEvents(benchmark::State& s) { journal_flush(s, 1'000'000); }
void BM_JournalFlushIntoAnEmptyJournal(benchmark::State& s) { journal_flush(s, 0); }
BENCHMARK(BM_JournalFlushIntoAMillionEvents)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_JournalFlushIntoAnEmptyJournal)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_OrphanFlushOverYoungLines(benchmark::State& s) {
  World& w = world();
  const std::string ledger = w.root + "/app/pending-injects.jsonl";
  {
    std::ofstream out(ledger, std::ios::binary | std::ios::trunc);
    const int64_t now = base::now_unix_ms();
    for (int i = 0; i < 10'000; ++i) {
      nlohmann::json line = {
          {"kind", "idea"}, {"run", bridge::process_run_id()}, {"ticket", "ticket-" + std::to_string(i)}, {"ts", now}};
      std::string text(200 - line.dump().size() - 10, 'x');
      line["text"] = text;
      out << line.dump() << "\n";
    }
  }
  const auto target = EffectTargetValue::of_session(w.novel.session);
  s.counters["ledger_bytes"] = static_cast<double>(std::filesystem::file_size(ledger));
  for (auto _ : s) {
    s.PauseTiming();
    auto context = w.admit(EffectKind::OrphanInjectFlush, target);
    s.ResumeTiming();
    if (apply_orphan_inject_flush(w.shell, w.events, {w.novel}, context) != EffectApplication::completed(target)) {
      s.SkipWithError("the flush failed");
      break;
    }
    s.PauseTiming();
    w.coordination.runtime->state().lock()->records.erase(context.key);
    s.ResumeTiming();
  }
  std::filesystem::remove(ledger);
}
BENCHMARK(BM_OrphanFlushOverYoungLines)->Unit(benchmark::kMillisecond)->UseRealTime();

// The reading alone, for comparison: the same ledger read and parsed once.
void BM_ReadLedgerOfYoungLines(benchmark::State& s) {
  World& w = world();
  const std::string ledger = w.root + "/app/pending-injects.jsonl";
  {
    std::ofstream out(ledger, std::ios::binary | std::ios::trunc);
    for (int i = 0; i < 10'000; ++i) {
      nlohmann::json line = {
          {"kind", "idea"}, {"run", bridge::process_run_id()}, {"ticket", "ticket-" + std::to_string(i)}, {"ts", 1}};
      line["text"] = std::string(200 - line.dump().size() - 10, 'x');
      out << line.dump() << "\n";
    }
  }
  for (auto _ : s) {
    auto lines = bridge::read_pending_ledger(ledger);
    benchmark::DoNotOptimize(lines);
  }
  std::filesystem::remove(ledger);
}
BENCHMARK(BM_ReadLedgerOfYoungLines)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
