// The document mutation bodies on the generated novel (1.5 MB, 2,000 sections), each beside the
// parts it contains: `apply_verb` and the snapshot. The transaction's own work is the embed-cycle
// check, the history push and the journal lines, each measured on its own; undo and redo are
// timed by hand less the snapshot they build ("OwnWork"). The "journal" cases append to a journal that already
// holds a million events.
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include <benchmark/benchmark.h>

#include "document/apply_verb.h"
#include "document/embed_cycle.h"
#include "mutation/history.h"
#include "mutation/journal_line.h"
#include "mutation/verb_transaction.h"
#include "novel.h"
#include "store/doc_state.h"
#include "store/snapshot.h"
#include "store/undo_history.h"

namespace {

namespace fs = std::filesystem;
using scrivlane::document::Verb;
using scrivlane::store::DocumentSlot;
using scrivlane::store::OpenDocument;

struct Book {
  Book() {
    char pattern[] = "/tmp/bench-mutation-XXXXXX";
    dir = mkdtemp(pattern);
    novel = scrivlane::bench::make_novel(2000, 1500000);
    for (const char* name : {"plain", "journal"}) {
      fs::create_directories(dir / name / "Book.rv");
      const std::string path = (dir / name / "Book.md").string();
      std::ofstream(path) << novel.text;
      auto loaded = scrivlane::store::load_document_model(path, path, novel.text);
      if (!loaded) std::abort();
      (name == std::string("plain") ? plain : journalled) = std::move(loaded->doc);
    }
    // A million events already in the journal.
    std::ofstream journal(dir / "journal" / "Book.rv" / "journal.jsonl");
    for (int i = 0; i < 1000000; ++i) journal << "{\"ev\":\"verb\",\"node\":\"root\",\"ts\":1700000000000}\n";
  }
  ~Book() { fs::remove_all(dir); }
  const std::string& id(size_t i) const { return novel.ids[i]; }

  fs::path dir;
  scrivlane::bench::Novel novel;
  OpenDocument plain;
  OpenDocument journalled;
};

Book& book() {
  static Book b;
  return b;
}

scrivlane::engines::DiscussState& discussions() {
  static scrivlane::engines::DiscussState state;
  return state;
}

const OpenDocument& start_of(benchmark::State& state) { return state.range(0) ? book().journalled : book().plain; }

// The transaction on a fresh copy of the open document each time (the copy is not timed).
void BM_Transaction(benchmark::State& state, Verb verb) {
  for (auto _ : state) {
    state.PauseTiming();
    DocumentSlot slot(start_of(state));
    state.ResumeTiming();
    auto reply = scrivlane::mutation::apply_verb_transaction(slot, discussions(), verb);
    if (!reply) {
      state.SkipWithError(reply.error().text().c_str());
      break;
    }
    benchmark::DoNotOptimize(reply);
    state.PauseTiming();
    slot.set_empty();
    state.ResumeTiming();
  }
}

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Processor time of every thread of the process, user and system.
double process_cpu_seconds() {
  timespec t{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// One "verb" journal line appended alone, as the transaction appends it.
void BM_JournalLine(benchmark::State& state) {
  const OpenDocument& doc = start_of(state);
  for (auto _ : state) {
    scrivlane::mutation::append_journal_line(doc.source_path, "verb", "01HNV000000000000000000001",
                                             {{"verb", "move_down"}});
  }
}
BENCHMARK(BM_JournalLine)->ArgName("journal")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Undo and redo in turn, less a snapshot of the result measured right after each step. Each step
// also appends its journal line, whose disk time the snapshot does not hold: "own_cpu_ms" is the
// same difference in processor time, which leaves the disk's waiting out.
void BM_UndoRedoOwnWork(benchmark::State& state) {
  DocumentSlot slot(OpenDocument(book().plain));
  if (!scrivlane::mutation::apply_verb_transaction(slot, discussions(), Verb::MoveDown{book().id(1010)})) {
    state.SkipWithError("move refused");
    return;
  }
  bool undo = true;
  double own_cpu = 0;
  for (auto _ : state) {
    double cpu_start = process_cpu_seconds();
    auto t0 = Clock::now();
    auto step = undo ? scrivlane::mutation::undo_step(*slot.open(), discussions())
                     : scrivlane::mutation::redo_step(*slot.open(), discussions());
    double total = seconds_since(t0);
    own_cpu += process_cpu_seconds() - cpu_start;
    if (!step) {
      state.SkipWithError(step.error().text().c_str());
      break;
    }
    benchmark::DoNotOptimize(step);
    cpu_start = process_cpu_seconds();
    t0 = Clock::now();
    auto snapshot = scrivlane::store::build_document_snapshot(*slot.open());
    double snapshot_time = seconds_since(t0);
    own_cpu -= process_cpu_seconds() - cpu_start;
    benchmark::DoNotOptimize(snapshot);
    state.SetIterationTime(std::max(0.0, total - snapshot_time));
    undo = !undo;
  }
  state.counters["own_cpu_ms"] =
      own_cpu / static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1)) * 1e3;
}
BENCHMARK(BM_UndoRedoOwnWork)->UseManualTime()->Iterations(200)->Unit(benchmark::kMillisecond);

void BM_VerbAlone(benchmark::State& state, Verb verb) {
  const OpenDocument& doc = book().plain;
  for (auto _ : state) {
    auto out = scrivlane::document::apply_verb(doc.model, verb, doc.root_title);
    benchmark::DoNotOptimize(out);
  }
}

void BM_Snapshot(benchmark::State& state) {
  const OpenDocument& doc = book().plain;
  for (auto _ : state) {
    auto snapshot = scrivlane::store::build_document_snapshot(doc);
    benchmark::DoNotOptimize(snapshot);
  }
}
BENCHMARK(BM_Snapshot)->Unit(benchmark::kMillisecond);

void BM_EmbedCycleCheck(benchmark::State& state) {
  const OpenDocument& doc = book().plain;
  for (auto _ : state) {
    auto cycle = scrivlane::document::find_embed_cycle(doc.model);
    benchmark::DoNotOptimize(cycle);
  }
}
BENCHMARK(BM_EmbedCycleCheck)->Unit(benchmark::kMillisecond);

// The history push of a move's prior model (the copy of the document is not timed).
void BM_PushUndoStep(benchmark::State& state) {
  const OpenDocument& start = book().plain;
  auto moved = scrivlane::document::apply_verb(start.model, Verb::MoveDown{book().id(1010)}, start.root_title);
  if (!moved) {
    state.SkipWithError(moved.error().text().c_str());
    return;
  }
  for (auto _ : state) {
    state.PauseTiming();
    OpenDocument doc = start;
    scrivlane::document::Document prior = doc.model;
    doc.model = moved->document;
    state.ResumeTiming();
    auto dropped = scrivlane::store::push_undo_step(doc, std::move(prior));
    benchmark::DoNotOptimize(dropped);
    state.PauseTiming();
    doc = OpenDocument{};
    state.ResumeTiming();
  }
}
BENCHMARK(BM_PushUndoStep)->Unit(benchmark::kMillisecond);

// Undo then redo of one move, in turn: each timed step builds its snapshot.
void BM_UndoRedo(benchmark::State& state) {
  OpenDocument doc = book().plain;
  DocumentSlot slot(std::move(doc));
  if (!scrivlane::mutation::apply_verb_transaction(slot, discussions(), Verb::MoveDown{book().id(1010)})) {
    state.SkipWithError("move refused");
    return;
  }
  bool undo = true;
  for (auto _ : state) {
    auto step = undo ? scrivlane::mutation::undo_step(*slot.open(), discussions())
                     : scrivlane::mutation::redo_step(*slot.open(), discussions());
    if (!step) {
      state.SkipWithError(step.error().text().c_str());
      break;
    }
    benchmark::DoNotOptimize(step);
    undo = !undo;
  }
}
BENCHMARK(BM_UndoRedo)->Unit(benchmark::kMillisecond);

void register_cases() {
  const Book& b = book();
  const std::pair<const char*, Verb> verbs[] = {
      {"move", Verb::MoveDown{b.id(1010)}},
      {"merge", Verb::Merge{b.id(1010)}},
  };
  for (const auto& [name, verb] : verbs) {
    benchmark::RegisterBenchmark((std::string("BM_Transaction/") + name).c_str(), BM_Transaction, verb)
        ->ArgName("journal")
        ->Arg(0)
        ->Arg(1)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark((std::string("BM_VerbAlone/") + name).c_str(), BM_VerbAlone, verb)
        ->Unit(benchmark::kMillisecond);
  }
}

}  // namespace

int main(int argc, char** argv) {
  register_cases();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
