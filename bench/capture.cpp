// Body captures on the generated novel (make_novel(2000, 1500000), and four times that for the
// size ratio). Budgets, Release build, each capture's own work: a plain capture 2 ms, a typed
// heading 12 ms, a reconciliation with the same text 15 ms, a replay 0.5 ms; a claim with 65,536
// entries held at most twice the cost of one with one entry. Every capture builds its reply's
// snapshot; BM_Snapshot measures that alone, to be subtracted, and BM_PlainCaptureOwnWork takes it
// out of each iteration. After 100 captures that each split
// a section, the histories keep at most 30 MB beyond the open model (heap bytes handed out and
// not taken back, as bench/history measures verbs; zero under a sanitizer).
#include <malloc.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <string>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "mutation/body_capture.h"
#include "novel.h"
#include "platform/testing/temp_dir.h"
#include "store/doc_state.h"
#include "store/snapshot.h"

namespace {

using namespace scrivlane;

struct Fixture {
  platform::testing::TempDir dir;
  store::OpenDocument doc;
  std::string section;  // a chapter in the middle
};

Fixture& fixture(size_t scale) {
  static std::map<size_t, std::unique_ptr<Fixture>> built;
  auto& slot = built[scale];
  if (!slot) {
    slot = std::make_unique<Fixture>();
    const bench::Novel novel = bench::make_novel(2000 * scale, 1500000 * scale);
    const std::string path = slot->dir / "长夜行.md";
    slot->doc = std::move(store::load_document_model(path, path, novel.text)->doc);
    slot->section = novel.ids[novel.ids.size() / 2];
  }
  return *slot;
}

// Processor time of every thread of the process, user and system.
double process_cpu_seconds() {
  timespec t{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

void BM_Snapshot(benchmark::State& state) {
  Fixture& f = fixture(static_cast<size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(store::build_document_snapshot(f.doc));
}
BENCHMARK(BM_Snapshot)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond);

// Typing: one more character at the end of the body each time, no heading, no open block.
void BM_PlainCapture(benchmark::State& state) {
  Fixture& f = fixture(static_cast<size_t>(state.range(0)));
  mutation::CaptureRevisionState revisions;
  const mutation::CaptureKey key{"run", f.doc.session};
  std::string body = f.doc.model.node(f.section)->body.str();
  if (!body.empty() && body.back() == '\n') body.pop_back();
  uint64_t revision = 0;
  for (auto _ : state) {
    body += "字";
    mutation::CaptureBodyPayload payload{f.doc.session, f.section, body + "\n", ++revision, std::nullopt};
    auto reply = mutation::capture_body_into(f.doc, revisions, key, payload);
    if (!reply || reply->status != mutation::CaptureStatus::Modeled) state.SkipWithError("capture failed");
  }
}
BENCHMARK(BM_PlainCapture)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond);

// The plain capture's own work: each iteration times the capture and then the snapshot of the
// model it left, and reports the difference (the reply's snapshot is built inside the capture).
// The capture also appends its journal line, whose disk time the snapshot does not hold:
// "own_cpu_ms" is the same difference in processor time, which leaves the disk's waiting out.
void BM_PlainCaptureOwnWork(benchmark::State& state) {
  Fixture& f = fixture(static_cast<size_t>(state.range(0)));
  mutation::CaptureRevisionState revisions;
  const mutation::CaptureKey key{"own", f.doc.session};
  std::string body = f.doc.model.node(f.section)->body.str();
  if (!body.empty() && body.back() == '\n') body.pop_back();
  uint64_t revision = 0;
  double own_cpu = 0;
  for (auto _ : state) {
    body += "字";
    mutation::CaptureBodyPayload payload{f.doc.session, f.section, body + "\n", ++revision, std::nullopt};
    const double cpu_start = process_cpu_seconds();
    const auto start = std::chrono::steady_clock::now();
    auto reply = mutation::capture_body_into(f.doc, revisions, key, payload);
    const auto captured = std::chrono::steady_clock::now();
    const double cpu_captured = process_cpu_seconds();
    benchmark::DoNotOptimize(store::build_document_snapshot(f.doc));
    const auto snapshot = std::chrono::steady_clock::now();
    own_cpu += (cpu_captured - cpu_start) - (process_cpu_seconds() - cpu_captured);
    if (!reply || reply->status != mutation::CaptureStatus::Modeled) state.SkipWithError("capture failed");
    const std::chrono::duration<double> own = (captured - start) - (snapshot - captured);
    state.SetIterationTime(std::max(own.count(), 0.0));
  }
  state.counters["own_cpu_ms"] =
      own_cpu / static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1)) * 1e3;
}
BENCHMARK(BM_PlainCaptureOwnWork)->Arg(1)->Arg(4)->UseManualTime()->Unit(benchmark::kMillisecond);

// One typed heading: the capture splits the section; the split is undone between iterations.
void BM_TypedHeading(benchmark::State& state) {
  Fixture& f = fixture(1);
  mutation::CaptureRevisionState revisions;
  const store::OpenDocument original = f.doc;
  const std::string text = f.doc.model.node(f.section)->body.str() + "#### 新的一节\n正文\n";
  uint64_t revision = 0;
  for (auto _ : state) {
    state.PauseTiming();
    f.doc = original;
    const mutation::CaptureKey key{fmt::format("run-{}", revision), f.doc.session};
    state.ResumeTiming();
    mutation::CaptureBodyPayload payload{f.doc.session, f.section, text, ++revision, std::nullopt};
    auto reply = mutation::capture_body_into(f.doc, revisions, key, payload);
    if (!reply || std::get<mutation::BodyCaptureReply>(reply->result).new_ids.size() != 1) {
      state.SkipWithError("no split");
    }
  }
  f.doc = original;
}
BENCHMARK(BM_TypedHeading)->Unit(benchmark::kMillisecond);

// The split extended again and again with the same text.
void BM_ReconcileSameText(benchmark::State& state) {
  Fixture& f = fixture(1);
  mutation::CaptureRevisionState revisions;
  const store::OpenDocument original = f.doc;
  const mutation::CaptureKey key{"run", f.doc.session};
  const std::string text = f.doc.model.node(f.section)->body.str() + "#### 新的一节\n正文\n";
  uint64_t revision = 1;
  (void)mutation::capture_body_into(f.doc, revisions, key,
                                    mutation::CaptureBodyPayload{f.doc.session, f.section, text, 1, std::nullopt});
  for (auto _ : state) {
    mutation::CaptureBodyPayload payload{f.doc.session, f.section, text, revision + 1, revision};
    ++revision;
    auto reply = mutation::capture_body_into(f.doc, revisions, key, payload);
    if (!reply || reply->status != mutation::CaptureStatus::Modeled) state.SkipWithError("reconciliation failed");
  }
  f.doc = original;
}
BENCHMARK(BM_ReconcileSameText)->Unit(benchmark::kMillisecond);

void BM_Replay(benchmark::State& state) {
  Fixture& f = fixture(1);
  mutation::CaptureRevisionState revisions;
  const mutation::CaptureKey key{"run", f.doc.session};
  const mutation::CaptureBodyPayload payload{f.doc.session, f.section, f.doc.model.node(f.section)->body.str(), 1,
                                             std::nullopt};
  (void)mutation::capture_body_into(f.doc, revisions, key, payload);
  for (auto _ : state) benchmark::DoNotOptimize(mutation::capture_body_into(f.doc, revisions, key, payload));
}
BENCHMARK(BM_Replay)->Unit(benchmark::kMillisecond);

void BM_Claim(benchmark::State& state) {
  mutation::CaptureRevisionState revisions;
  const mutation::CaptureKey key{"run", 1};
  const auto digest = base::sha256("x");
  const auto entries = static_cast<size_t>(state.range(0));
  for (size_t i = 0; i < entries; ++i) {
    mutation::record_capture_revision(revisions, key, mutation::CaptureLedgerKind::Body,
                                      fmt::format("01JSECTION{:016}", i), digest, 1, mutation::ModeledTitle{});
  }
  const std::string probe = fmt::format("01JSECTION{:016}", entries / 2);
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        mutation::claim_capture_revision(revisions, key, mutation::CaptureLedgerKind::Body, probe, digest, 2));
  }
}
BENCHMARK(BM_Claim)->Arg(1)->Arg(65535);

double heap_in_use() {
  struct mallinfo2 info = mallinfo2();
  return static_cast<double>(info.uordblks + info.hblkhd);
}

// 100 captures, each typing a heading into another chapter, each pushing one undo step; then what
// the histories keep alive is the heap they free when dropped.
void BM_HistoryAfterSplittingCaptures(benchmark::State& state) {
  constexpr double kMb = 1024.0 * 1024.0;
  for (auto _ : state) {
    state.PauseTiming();
    platform::testing::TempDir dir;
    const std::string path = dir / "长夜行.md";
    const double empty = heap_in_use();
    store::OpenDocument doc;
    std::vector<std::string> ids;
    {
      bench::Novel novel = bench::make_novel(2000, 1500000);
      doc = std::move(store::load_document_model(path, path, novel.text)->doc);
      ids = std::move(novel.ids);
    }
    const double model_bytes = heap_in_use() - empty;
    mutation::CaptureRevisionState revisions;
    const mutation::CaptureKey key{"run", doc.session};
    size_t splits = 0;
    for (size_t k = 0; k < 100; ++k) {
      const std::string& section = ids[(k * 17 + 5) % ids.size()];
      const document::Node* node = doc.model.node(section);
      if (node == nullptr) continue;
      const std::string text = node->body.str() + fmt::format("#### 新的一节{}\n正文\n", k);
      auto reply = mutation::capture_body_into(
          doc, revisions, key, mutation::CaptureBodyPayload{doc.session, section, text, 1, std::nullopt});
      if (reply && reply->status == mutation::CaptureStatus::Modeled &&
          std::get<mutation::BodyCaptureReply>(reply->result).structure_changed) {
        ++splits;
      }
    }
    const double with = heap_in_use();
    {
      std::deque<store::UndoEntry> undo = std::move(doc.undo);
      std::vector<store::UndoEntry> redo = std::move(doc.redo);
    }
    doc.undo.clear();
    doc.redo.clear();
    const double history_bytes = with - heap_in_use();
    state.ResumeTiming();
    state.counters["splits"] = static_cast<double>(splits);
    state.counters["model_MB"] = model_bytes / kMb;
    state.counters["history_MB"] = history_bytes / kMb;
  }
}
BENCHMARK(BM_HistoryAfterSplittingCaptures)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
