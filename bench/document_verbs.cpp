// Every verb at the start, in the middle and at the end of the generated novel (1.5 MB, 2,000
// sections: a title, parts at level 2, chapters at level 3, the inbox and the graveyard last),
// next to the cost of one parse plus one render of the whole text. A verb re-reads only the
// sections it changed, so it should cost well under that; "promote_part" re-reads twice, as it
// puts the special sections back (the promoted part takes them in).
#include <cstdio>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "document/apply_verb.h"
#include "document/parser.h"
#include "document/renderer.h"
#include "novel.h"

namespace {

using scrivlane::document::Document;
using scrivlane::document::Verb;

struct Book {
  scrivlane::bench::Novel novel = scrivlane::bench::make_novel(2000, 1500000);
  Document doc = scrivlane::document::parse_document(novel.text, "长夜行", true);
  const std::string& id(size_t i) const { return novel.ids[i]; }
};

const Book& book() {
  static const Book b;
  return b;
}

void BM_ParsePlusRender(benchmark::State& state) {
  const Book& b = book();
  for (auto _ : state) {
    Document doc = scrivlane::document::parse_document(b.novel.text, "长夜行", false);
    std::string text = scrivlane::document::render_document_text(doc);
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_ParsePlusRender)->Unit(benchmark::kMillisecond);

void run_verb(benchmark::State& state, Verb verb) {
  const Book& b = book();
  auto first = scrivlane::document::apply_verb(b.doc, verb, "长夜行");
  if (!first) {
    state.SkipWithError(first.error().text().c_str());
    return;
  }
  for (auto _ : state) {
    auto out = scrivlane::document::apply_verb(b.doc, verb, "长夜行");
    benchmark::DoNotOptimize(out);
  }
}

void register_verbs() {
  const Book& b = book();
  // Chapters (level 3) near the start, in the middle and near the end; every one has a previous
  // and a next sibling. Parts (level 2) are the ids 1, 41, 81, ...
  const size_t chapters[] = {3, 1010, 1996};
  const size_t parts[] = {1, 961, 1961};
  const char* where[] = {"start", "middle", "end"};
  for (int p = 0; p < 3; ++p) {
    const std::string& n = b.id(chapters[p]);
    const std::string& far = b.id(p == 0 ? 1500 : 5);
    const std::string& other_part = b.id(p == 0 ? 1001 : 1);
    const std::vector<std::pair<std::string, Verb>> verbs = {
        {"add", Verb::Add{n, "新的一章"}},
        {"add_before", Verb::AddBefore{n, "新的一章"}},
        {"child", Verb::Child{n, "新的一节"}},
        {"merge", Verb::Merge{n}},
        {"promote", Verb::Promote{n}},
        {"promote_part", Verb::Promote{b.id(parts[p])}},
        {"demote", Verb::Demote{n}},
        {"move", Verb::Move{n, other_part}},
        {"move_up", Verb::MoveUp{n}},
        {"move_down", Verb::MoveDown{n}},
        {"move_before", Verb::MoveBefore{n, far}},
        {"move_after", Verb::MoveAfter{n, far}},
        {"wrap", Verb::Wrap{n, "外层"}},
        {"aside", Verb::Aside{n}},
        {"rename", Verb::Rename{n, "改名"}},
        {"rel", Verb::Rel{n}},
        {"epi", Verb::Epi{n}},
        {"status", Verb::Status{n}},
        {"delete", Verb::Delete{n}},
    };
    for (const auto& [name, verb] : verbs) {
      benchmark::RegisterBenchmark(("BM_Verb/" + name + "/" + where[p]).c_str(), [verb](benchmark::State& state) {
        run_verb(state, verb);
      })->Unit(benchmark::kMillisecond);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  register_verbs();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
