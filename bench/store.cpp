// Benchmarks of the document store on the generated novel of novel.h (1.5 MB in 2,000 sections):
// building the snapshot of the open document and writing it as the JSON an emission sends
// (budget for both together: 4 ms in a Release build).
#include <benchmark/benchmark.h>

#include "document/parser.h"
#include "novel.h"
#include "store/doc_state.h"
#include "store/snapshot.h"

namespace {

using scrivlane::store::OpenDocument;

// The novel loaded into an open record, built once.
const OpenDocument& open_novel() {
  static const OpenDocument doc = [] {
    scrivlane::bench::Novel novel = scrivlane::bench::make_novel(2000, 1500000);
    OpenDocument d;
    d.source_path = "/bench/长夜行.md";
    d.canonical_path = d.source_path;
    d.root_title = "长夜行";
    d.model = scrivlane::document::parse_document(novel.text, d.root_title, true);
    d.session = 1;
    return d;
  }();
  return doc;
}

void BM_BuildSnapshot(benchmark::State& state) {
  const OpenDocument& doc = open_novel();
  for (auto _ : state) {
    auto snap = scrivlane::store::build_document_snapshot(doc);
    benchmark::DoNotOptimize(snap);
  }
  state.counters["nodes"] = static_cast<double>(doc.model.nodes.size());
}
BENCHMARK(BM_BuildSnapshot)->Unit(benchmark::kMillisecond);

void BM_SnapshotJson(benchmark::State& state) {
  auto snap = scrivlane::store::build_document_snapshot(open_novel());
  for (auto _ : state) {
    std::string json = snap.to_json();
    benchmark::DoNotOptimize(json);
  }
}
BENCHMARK(BM_SnapshotJson)->Unit(benchmark::kMillisecond);

// What a command that answers with the snapshot pays: the snapshot built, then its JSON.
void BM_SnapshotAndJson(benchmark::State& state) {
  const OpenDocument& doc = open_novel();
  for (auto _ : state) {
    std::string json = scrivlane::store::build_document_snapshot(doc).to_json();
    benchmark::DoNotOptimize(json);
  }
}
BENCHMARK(BM_SnapshotAndJson)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
