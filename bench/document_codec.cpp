// Benchmarks of the document codec on a generated novel (1.5 MB in 2,000 sections, and four times
// that), and a checker for real manuscripts:
//
//   bench_document_codec [benchmark flags]          run the benchmarks
//   bench_document_codec FILE.md ...                 for each file: does rendering the parse give
//                                                    the bytes back (or which flag explains why
//                                                    not), and the parse throughput; exits 1 when a
//                                                    file comes back different with no flag to
//                                                    explain it; with several files, also the
//                                                    throughput of parsing them one by one
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "document/parser.h"
#include "document/renderer.h"
#include "document/reparse.h"
#include "novel.h"

namespace {

using scrivlane::document::Document;
using scrivlane::document::parse_document;
using scrivlane::document::render_document;
using scrivlane::document::render_document_text;
using scrivlane::document::reparse_model;

// The novel at scale 1 (1.5 MB, 2,000 sections) or 4 (6 MB, 8,000 sections), built once.
const scrivlane::bench::Novel& novel(int64_t scale) {
  static const scrivlane::bench::Novel one = scrivlane::bench::make_novel(2000, 1500000);
  static const scrivlane::bench::Novel four = scrivlane::bench::make_novel(8000, 6000000);
  return scale == 4 ? four : one;
}

// Walks a buffer larger than the last-level cache, so that the next iteration starts cold. At
// scale 1 the novel and its output fit in cache, at scale 4 they do not: warm timings of the two
// sizes compare a cache-resident run with a memory-bound one, cold timings compare like with like.
void evict_caches() {
  static std::vector<char> junk(96u << 20, 1);
  uint64_t sum = 0;
  for (size_t i = 0; i < junk.size(); i += 64) {
    junk[i] = static_cast<char>(junk[i] + 1);
    sum += static_cast<unsigned char>(junk[i]);
  }
  benchmark::DoNotOptimize(sum);
}

void BM_Parse(benchmark::State& state) {
  const std::string& text = novel(state.range(0)).text;
  for (auto _ : state) {
    Document doc = parse_document(text, "长夜行", true);
    benchmark::DoNotOptimize(doc);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_Parse)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond);

void BM_Render(benchmark::State& state) {
  const std::string& text = novel(state.range(0)).text;
  Document doc = parse_document(text, "长夜行", true);
  for (auto _ : state) {
    std::string out = render_document_text(doc);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_Render)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond);

void BM_RenderWithSpans(benchmark::State& state) {
  const std::string& text = novel(state.range(0)).text;
  Document doc = parse_document(text, "长夜行", true);
  for (auto _ : state) {
    auto out = render_document(doc);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_RenderWithSpans)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond);

void BM_Reparse(benchmark::State& state) {
  const std::string& text = novel(state.range(0)).text;
  Document doc = parse_document(text, "长夜行", true);
  for (auto _ : state) {
    Document again = reparse_model(doc, "长夜行");
    benchmark::DoNotOptimize(again);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_Reparse)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond);

void BM_ParseCold(benchmark::State& state) {
  const std::string& text = novel(state.range(0)).text;
  for (auto _ : state) {
    state.PauseTiming();
    evict_caches();
    state.ResumeTiming();
    Document doc = parse_document(text, "长夜行", true);
    benchmark::DoNotOptimize(doc);
    state.PauseTiming();
    { Document gone = std::move(doc); }
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_ParseCold)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond);

void BM_RenderCold(benchmark::State& state) {
  const std::string& text = novel(state.range(0)).text;
  Document doc = parse_document(text, "长夜行", true);
  for (auto _ : state) {
    state.PauseTiming();
    evict_caches();
    state.ResumeTiming();
    std::string out = render_document_text(doc);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_RenderCold)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond);

// Checks one file's text; false when it comes back different with no flag to explain it.
bool check_file(const std::string& path, const std::string& text) {
  Document doc = parse_document(text, "stem", true);
  const bool same = render_document_text(doc) == text;
  std::string verdict;
  bool ok = true;
  if (same) {
    verdict = "same bytes";
  } else if (doc.rewritten || doc.roles_repaired) {
    verdict = "differs, explained by";
    if (doc.rewritten) verdict += " rewritten";
    if (doc.roles_repaired) verdict += " roles_repaired";
  } else {
    verdict = "DIFFERS with neither flag set";
    ok = false;
  }
  if (doc.bom) verdict += " (bom)";

  // Throughput: repeat the parse for at least 200 ms.
  int runs = 0;
  auto start = std::chrono::steady_clock::now();
  double seconds = 0;
  do {
    Document again = parse_document(text, "stem", true);
    benchmark::DoNotOptimize(again);
    ++runs;
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  } while (seconds < 0.2);
  double mb_per_s = text.size() * static_cast<double>(runs) / seconds / 1e6;
  std::printf("%s: %zu bytes, %zu sections: %s; parse %.1f MB/s\n", path.c_str(), text.size(), doc.nodes.size() - 1,
              verdict.c_str(), mb_per_s);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> files;
  std::vector<char*> bench_args;
  bench_args.push_back(argv[0]);
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg.starts_with("--")) {
      bench_args.push_back(argv[i]);
    } else {
      files.push_back(arg);
    }
  }
  if (!files.empty()) {
    bool all_ok = true;
    std::vector<std::string> texts;
    size_t total = 0;
    for (const std::string& f : files) {
      std::ifstream in(f, std::ios::binary);
      if (!in) {
        std::printf("%s: cannot read\n", f.c_str());
        all_ok = false;
        continue;
      }
      std::ostringstream buffer;
      buffer << in.rdbuf();
      texts.push_back(buffer.str());
      total += texts.back().size();
      all_ok = check_file(f, texts.back()) && all_ok;
    }
    if (texts.size() > 1) {
      // Every file parsed once per round, one by one, for at least 500 ms.
      int rounds = 0;
      auto start = std::chrono::steady_clock::now();
      double seconds = 0;
      do {
        for (const std::string& text : texts) {
          Document doc = parse_document(text, "stem", true);
          benchmark::DoNotOptimize(doc);
        }
        ++rounds;
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      } while (seconds < 0.5);
      std::printf("%zu files one by one: %zu bytes; parse %.1f MB/s\n", texts.size(), total,
                  total * static_cast<double>(rounds) / seconds / 1e6);
    }
    return all_ok ? 0 : 1;
  }
  int bench_argc = static_cast<int>(bench_args.size());
  benchmark::Initialize(&bench_argc, bench_args.data());
  if (benchmark::ReportUnrecognizedArguments(bench_argc, bench_args.data())) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
