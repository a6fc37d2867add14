// Compiling the generated novel (1.5 MB in 2,000 sections, and four times that) into reader
// Markdown with its range map.
#include <benchmark/benchmark.h>

#include "document/parser.h"
#include "document/reader_markdown.h"
#include "novel.h"

namespace {

using scrivlane::document::Document;

// The first call parses both novels, whichever scale it asks for, and later calls reuse them. Any
// scale other than 4 gets the small one.
const Document& novel_document(int64_t scale) {
  static const Document one =
      scrivlane::document::parse_document(scrivlane::bench::make_novel(2000, 1500000).text, "长夜行", true);
  static const Document four =
      scrivlane::document::parse_document(scrivlane::bench::make_novel(8000, 6000000).text, "长夜行", true);
  return scale == 4 ? four : one;
}

void BM_CompileMarkdown(benchmark::State& state) {
  // Fetched before the loop, so building and parsing the novels is never timed.
  const Document& doc = novel_document(state.range(0));
  size_t bytes = 0;
  for (auto _ : state) {
    // The result dies at the end of each pass, so freeing it is timed too.
    auto out = scrivlane::document::compile_markdown(doc);
    bytes = out.text.size();
    benchmark::DoNotOptimize(out);
  }
  state.counters["out_bytes"] = static_cast<double>(bytes);
  // Throughput counts compiled output bytes, not the source text's size.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
}
BENCHMARK(BM_CompileMarkdown)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
