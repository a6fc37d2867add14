// The memory the undo and redo histories keep on the generated novel of novel.h (1.5 MB in 2,000
// sections): 100 verbs of every kind are applied to the open record, each pushed as an undo step
// as the verb transaction does, then half of them are undone the way the undo command does (the
// replaced model goes to the redo history). Budget: 30 MB beyond the open model after 100 verbs.
//
// Memory is measured as the heap bytes the allocator has handed out and not taken back
// (mallinfo2: uordblks + hblkhd), before and after the histories are dropped, so the figure is
// exactly what the histories alone keep alive. Resident size would also count freed pages the
// allocator keeps. Under a sanitizer the allocator is replaced and the counters read zero.
#include <malloc.h>

#include <chrono>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>

#include "document/apply_verb.h"
#include "document/parser.h"
#include "document/reparse.h"
#include "novel.h"
#include "store/doc_state.h"
#include "store/undo_history.h"

namespace {

using scrivlane::document::Document;
using scrivlane::document::Node;
using scrivlane::document::Verb;
using scrivlane::store::OpenDocument;

constexpr std::string_view kRootTitle = "长夜行";

double heap_in_use() {
  struct mallinfo2 info = mallinfo2();
  return static_cast<double>(info.uordblks + info.hblkhd);
}

constexpr double kMb = 1024.0 * 1024.0;

// The chapters (level 3, not special) in outline order.
std::vector<std::string> chapters(const Document& doc) {
  std::vector<std::string> out;
  for (const Node* n : doc.outline_nodes(scrivlane::document::kRootId)) {
    if (n->level == 3 && !n->role) out.push_back(n->id);
  }
  return out;
}

// The verbs tried for step `step` on chapter `id`, in order: the first that applies is taken.
std::vector<Verb> verbs_for(size_t step, const std::string& id, const std::string& far) {
  std::vector<Verb> all = {
      Verb::MoveDown{id},
      Verb::Merge{id},
      Verb::Rename{id, "改名" + std::to_string(step)},
      Verb::Status{id},
      Verb::Add{id, "新的一章"},
      Verb::MoveUp{id},
      Verb::Demote{id},
      Verb::MoveBefore{id, far},
      Verb::Aside{id},
      Verb::Rel{id},
      Verb::Epi{id},
      Verb::Wrap{id, "外层"},
      Verb::Child{id, "新的一节"},
      Verb::Delete{id},
  };
  std::vector<Verb> out;
  for (size_t k = 0; k < all.size(); ++k) out.push_back(std::move(all[(step + k) % all.size()]));
  return out;
}

// Applies one verb to the open record as the verb transaction does. False when none applied.
bool apply_step(OpenDocument& doc, size_t step) {
  std::vector<std::string> list = chapters(doc.model);
  if (list.size() < 3) return false;
  const std::string id = list[1 + (step * 197) % (list.size() - 2)];
  const std::string far = list[(step * 61 + list.size() / 2) % list.size()];
  for (const Verb& verb : verbs_for(step, id, far)) {
    auto outcome = scrivlane::document::apply_verb(doc.model, verb, kRootTitle);
    if (!outcome) continue;
    Document prior = std::move(doc.model);
    doc.model = std::move(outcome->document);
    scrivlane::store::push_undo_step(doc, std::move(prior));
    ++doc.revision;
    doc.dirty = true;
    return true;
  }
  return false;
}

// Undoes the last step the way the undo command does: the stored model is installed, the model
// it replaces goes to the redo history.
void undo_step(OpenDocument& doc) {
  scrivlane::store::UndoEntry entry = std::move(doc.undo.back());
  doc.undo.pop_back();
  Document current = std::move(doc.model);
  doc.model = std::move(entry.prior_model);
  entry.prior_model = std::move(current);
  doc.redo.push_back(std::move(entry));
  ++doc.revision;
}

// What the histories of `doc` keep alive: the heap in use with them, less the heap in use once
// they are dropped (they are dropped).
double drop_histories(OpenDocument& doc) {
  const double with = heap_in_use();
  {
    std::deque<scrivlane::store::UndoEntry> undo = std::move(doc.undo);
    std::vector<scrivlane::store::UndoEntry> redo = std::move(doc.redo);
  }
  doc.undo.clear();
  doc.redo.clear();
  return with - heap_in_use();
}

// Arguments: the number of verbs; 1 to let verbs re-read only what they changed (as they do), 0
// to make every verb re-read its whole text.
void BM_HistoryAfterVerbs(benchmark::State& state) {
  const size_t steps = static_cast<size_t>(state.range(0));
  struct Shortcut {
    explicit Shortcut(bool on) { scrivlane::document::set_reparse_shortcut_for_testing(on); }
    ~Shortcut() { scrivlane::document::set_reparse_shortcut_for_testing(true); }
  } shortcut(state.range(1) != 0);
  for (auto _ : state) {
    state.PauseTiming();
    const double empty = heap_in_use();
    OpenDocument doc;
    {
      scrivlane::bench::Novel novel = scrivlane::bench::make_novel(2000, 1500000);
      auto loaded = scrivlane::store::load_document_model("/bench/长夜行.md", "/bench/长夜行.md", novel.text);
      if (!loaded) {
        state.SkipWithError(loaded.error().text().c_str());
        return;
      }
      doc = std::move(loaded->doc);
    }
    const double model_bytes = heap_in_use() - empty;
    size_t applied = 0;
    size_t step = 0;
    state.ResumeTiming();
    auto start = std::chrono::steady_clock::now();
    for (; applied < steps && step < steps * 4; ++step) applied += apply_step(doc, step);
    auto took = std::chrono::steady_clock::now() - start;
    state.PauseTiming();
    const double history_bytes = drop_histories(doc);

    // A second run of verbs, half of them undone: both histories hold entries.
    size_t second = 0;
    for (size_t end = step + steps * 4; second < steps && step < end; ++step) second += apply_step(doc, step);
    for (size_t k = 0; k < second / 2; ++k) undo_step(doc);
    const double split_bytes = drop_histories(doc);
    state.ResumeTiming();

    state.counters["verbs"] = static_cast<double>(applied);
    state.counters["model_MB"] = model_bytes / kMb;
    state.counters["history_MB"] = history_bytes / kMb;
    state.counters["half_undone_MB"] = split_bytes / kMb;
    state.counters["ms_per_verb"] =
        std::chrono::duration<double, std::milli>(took).count() / static_cast<double>(applied ? applied : 1);
  }
}
BENCHMARK(BM_HistoryAfterVerbs)
    ->ArgNames({"verbs", "shortcut"})
    ->Args({100, 1})
    ->Args({100, 0})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
