// Benchmarks of the edge list and the link-label refresh: on the generated novel (1.5 MB in 2,000
// sections, and four times that), and on one body made of a single 1 MB line full of brackets,
// backslashes, backticks and links, where any pass that walks back or searches ahead per link or
// per backtick run would turn quadratic. Each should stay well under 20 ms in Release.
#include <cstdint>
#include <string>

#include <benchmark/benchmark.h>

#include "document/embed_cycle.h"
#include "document/link_labels.h"
#include "document/links.h"
#include "document/parser.h"
#include "novel.h"

namespace {

using scrivlane::document::collect_edges;
using scrivlane::document::Document;
using scrivlane::document::find_embed_cycle;
using scrivlane::document::Node;
using scrivlane::document::parse_document;
using scrivlane::document::refresh_link_labels;

const Document& novel_doc(int64_t scale) {
  static const Document one = parse_document(scrivlane::bench::make_novel(2000, 1500000).text, "长夜行", true);
  static const Document four = parse_document(scrivlane::bench::make_novel(8000, 6000000).text, "长夜行", true);
  return scale == 4 ? four : one;
}

// A document whose title section's body is one line of about 1 MB.
//   kind 0: a random mix of brackets, escapes, backticks, links to the section itself (so the
//           refresh has labels to rewrite) and text;
//   kind 1: the shapes that defeat per-link and per-run searches: a long run of "]" and "[",
//           then backtick runs of growing length that never close, then "](rv://ID)" over and
//           over with no "[" before it on the line.
Document long_line_doc(int kind) {
  const std::string id = "01HNV000000000000000000001";
  std::string line;
  constexpr size_t kSize = 1 << 20;
  line.reserve(kSize + 64);
  if (kind == 0) {
    scrivlane::bench::novel_detail::Rng rng(7);
    const std::string pieces[] = {
        "[",
        "]",
        "\\",
        "\\\\",
        "`",
        "``",
        "```",
        "(",
        ")",
        "!",
        " 字 ",
        "\\]",
        "\\[",
        "[old](rv://" + id + ")",
        "![em](rv://" + id + "?rel=x)",
        "](rv://" + id + ")",
        "[a [b] c](rv://" + id + ")",
    };
    while (line.size() < kSize) line += pieces[rng.below(std::size(pieces))];
  } else {
    line.append(kSize / 8, ']');
    line.append(kSize / 8, '[');
    for (size_t run = 1; line.size() < kSize / 2; ++run) {
      line.append(run, '`');
      line += ' ';
    }
    while (line.size() < kSize) line += "\\](rv://" + id + ")](rv://" + id + ")";
  }

  Document doc;
  Node root;
  root.id = "root";
  root.title = "stem";
  root.children.push_back(id);
  Node section;
  section.id = id;
  section.title = "长夜 [一] \\ 行";
  section.body = line + "\n";
  section.parent = "root";
  section.level = 1;
  section.heading_line = "# t <!-- rv:" + id + " -->\n";
  scrivlane::document::insert_node(doc, root);
  scrivlane::document::insert_node(doc, section);
  return doc;
}

void BM_CollectEdges(benchmark::State& state) {
  const Document& doc = novel_doc(state.range(0));
  for (auto _ : state) {
    auto edges = collect_edges(doc);
    benchmark::DoNotOptimize(edges);
  }
}
BENCHMARK(BM_CollectEdges)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond);

void BM_RefreshLinkLabels(benchmark::State& state) {
  const Document& doc = novel_doc(state.range(0));
  Document copy;
  for (auto _ : state) {
    state.PauseTiming();
    copy = doc;  // the previous copy is freed here, outside the timing
    state.ResumeTiming();
    bool changed = refresh_link_labels(copy);
    benchmark::DoNotOptimize(changed);
  }
}
BENCHMARK(BM_RefreshLinkLabels)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond);

void BM_FindEmbedCycle(benchmark::State& state) {
  const Document& doc = novel_doc(state.range(0));
  for (auto _ : state) {
    auto cycle = find_embed_cycle(doc);
    benchmark::DoNotOptimize(cycle);
  }
}
BENCHMARK(BM_FindEmbedCycle)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond);

void BM_CollectEdgesLongLine(benchmark::State& state) {
  const Document doc = long_line_doc(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto edges = collect_edges(doc);
    benchmark::DoNotOptimize(edges);
  }
}
BENCHMARK(BM_CollectEdgesLongLine)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_RefreshLinkLabelsLongLine(benchmark::State& state) {
  const Document doc = long_line_doc(static_cast<int>(state.range(0)));
  Document copy;
  for (auto _ : state) {
    state.PauseTiming();
    copy = doc;  // the previous copy is freed here, outside the timing
    state.ResumeTiming();
    bool changed = refresh_link_labels(copy);
    benchmark::DoNotOptimize(changed);
  }
}
BENCHMARK(BM_RefreshLinkLabelsLongLine)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
