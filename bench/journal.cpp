// Benchmarks of the journal readers on a generated journal of a million events over the novel's
// 2,000 sections (typing, deletes, corrections, pastes with runs, moves, undo and redo, loads,
// captures, verbs, merges, splits and reclassing, over 300 days of writing sessions):
//   - decoding every line: at least 600 MB/s;
//   - a first provenance read and a first diary read (empty cache, journal in the page cache):
//     at least 2,000,000 events per second each;
//   - the ledger's work for a read after 1,000 (or 10) appended events: at most 1 ms, at most
//     100 us beyond folding the same lines directly (BM_FoldAppended*); an unchanged read: at
//     most 100 us of ledger work;
//   - the report's JSON of the novel (about 50,000 segments);
//   - the whole provenance command after its guards on the novel with an unchanged journal: at
//     most 5 ms, of which at most 1 ms with `DocState` held (BM_ProvenanceDocStateHold);
//   - a replay of 3,000,000 one-unit inputs typed into one section (SCRIVLANE_BENCH_TYPED_EVENTS
//     sets another count) at its start, in its middle or at its end: at least 2,000,000 events
//     per second each, however long the section grows (BM_TypedAt*).
#include <fcntl.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "journal/commands/read_provenance.h"
#include "journal/diary.h"
#include "journal/journal_line_decoder.h"
#include "journal/ledger_cache.h"
#include "journal/own_journal_appends.h"
#include "journal/provenance_replay.h"
#include "journal/provenance_report.h"
#include "novel.h"
#include "store/doc_state.h"
#include "store/issued_document_registry.h"

namespace {

using namespace scrivlane::journal;
using scrivlane::bench::novel_detail::Rng;

// With SCRIVLANE_BENCH_DUMP set, the replies are also written to files named after it, for
// comparing the outputs of two builds.
void dump(const char* suffix, const std::string& text) {
  if (const char* base = std::getenv("SCRIVLANE_BENCH_DUMP")) std::ofstream(std::string(base) + suffix) << text;
}

struct Journal {
  std::string folder;
  std::string path;
  std::string text;
  uint64_t events = 0;
  CurrentBodyLengths bodies;
  Rng rng{7};
  std::vector<std::string> ids;
  std::vector<uint64_t> lengths;
  uint64_t ts = 1700000000000;
  std::string novel_text;

  ~Journal() {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }

  // One event line, keeping every offset inside the section's current length.
  std::string next_line() {
    const size_t n = rng.below(ids.size());
    const std::string& id = ids[n];
    uint64_t& len = lengths[n];
    ts += rng.below(100) < 99 ? 500 + rng.below(4000) : 3600000 + rng.below(86400000);
    const std::string head = "{\"ev\":\"";
    const std::string tail = "\",\"node\":\"" + id + "\",\"ts\":" + std::to_string(ts);
    const uint64_t at = len == 0 ? 0 : rng.below(len + 1);
    const uint64_t span = std::min<uint64_t>(len - at, 1 + rng.below(6));
    auto change = [](uint64_t from, uint64_t to, std::string_view insert) {
      return "{\"from\":" + std::to_string(from) + ",\"insert\":\"" + std::string(insert) +
             "\",\"to\":" + std::to_string(to) + "}";
    };
    switch (rng.below(20)) {
      case 0: {  // paste with runs
        len += 12;
        return head + "paste" + tail + ",\"src\":\"pasted-ai\",\"changes\":[" +
               change(at, at, "粘贴的一段文字来自助手写的") +
               "],\"runs\":[{\"len\":8,\"tag\":\"pasted-ai\"},{\"len\":4,\"tag\":\"pasted-human\"}]}";
      }
      case 1:
        len -= span;
        return head + "delete" + tail + ",\"changes\":[" + change(at, at + span, "") + "]}";
      case 2:
        len = len - span + 2;
        return head + "correct" + tail + ",\"changes\":[" + change(at, at + span, "改正") + "]}";
      case 3:
        return head + "move" + tail + ",\"changes\":[" + change(at, at + span, "") + "," +
               change(at, at, std::string(span, 'm')) + "],\"moved\":{\"from\":" + std::to_string(at) +
               ",\"insertAt\":" + std::to_string(at) + ",\"to\":" + std::to_string(at + span) + "}}";
      case 4:
        len += 1;
        return head + (rng.below(2) ? "undo" : "redo") + tail + ",\"changes\":[" + change(at, at, "x") + "]}";
      case 5:
        return head + "load" + tail + ",\"chars\":" + std::to_string(len) + "}";
      case 6:
        return head + "reclass" + tail + ",\"src\":\"pasted-reference\",\"from\":" + std::to_string(at) +
               ",\"to\":" + std::to_string(at + span) + "}";
      case 7:
        return head + "verb" + tail + ",\"verb\":\"status\"}";
      case 8:
        len += 3;
        return head + "input" + tail + ",\"src\":\"dictated-self\",\"changes\":[" + change(at, at, "听写的") + "]}";
      default:
        len += 1;
        return head + "input" + tail + ",\"src\":\"typed-self\",\"changes\":[" + change(at, at, "字") + "]}";
    }
  }

  // Appends as the journal's appender does: one write, its stamps noted as an own append.
  void append(size_t lines) {
    std::string more;
    for (size_t i = 0; i < lines; ++i) more += next_line() + "\n";
    auto file = scrivlane::platform::open_file(path, O_WRONLY | O_APPEND);
    if (!file) std::abort();
    auto before = journal_stamp(*file);
    if (!scrivlane::platform::write_all(*file, more)) std::abort();
    auto after = journal_stamp(*file);
    if (!before || !after) std::abort();
    note_own_journal_append(*before, *after);
    text += more;
    events += lines;
  }
};

Journal& journal() {
  static Journal j = [] {
    Journal out;
    const char* env = std::getenv("SCRIVLANE_BENCH_EVENTS");
    const uint64_t events = env != nullptr ? std::strtoull(env, nullptr, 10) : 1000000;
    out.folder =
        (std::filesystem::temp_directory_path() / ("scrivlane-bench-journal-" + std::to_string(::getpid()))).string();
    std::filesystem::create_directories(out.folder);
    out.path = out.folder + "/journal.jsonl";
    scrivlane::bench::Novel novel = scrivlane::bench::make_novel(2000, 1500000);
    out.ids = novel.ids;
    out.novel_text = std::move(novel.text);
    out.lengths.assign(out.ids.size(), 0);
    for (size_t i = 0; i < out.ids.size(); ++i) {
      out.lengths[i] = 700;
      out.text += "{\"chars\":700,\"ev\":\"load\",\"node\":\"" + out.ids[i] + "\",\"ts\":1700000000000}\n";
    }
    out.events = out.ids.size();
    std::ofstream(out.path, std::ios::binary) << out.text;
    out.append(events > out.events ? events - out.events : 0);
    for (size_t i = 0; i < out.ids.size(); ++i) out.bodies[out.ids[i]] = out.lengths[i];
    return out;
  }();
  return j;
}

void BM_DecodeJournal(benchmark::State& state) {
  Journal& j = journal();
  ProvenanceEvent event;
  for (auto _ : state) {
    uint64_t decoded = 0;
    fold_complete_lines(j.text, [&](std::string_view line) { decoded += decode_journal_line(line, event); });
    benchmark::DoNotOptimize(decoded);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * j.text.size()));
  state.counters["journal_bytes"] = static_cast<double>(j.text.size());
  state.counters["events"] = static_cast<double>(j.events);
}
BENCHMARK(BM_DecodeJournal)->Unit(benchmark::kMillisecond);

template <class State, class Fold, class Finish>
void first_read(benchmark::State& state, Fold fold, Finish finish) {
  Journal& j = journal();
  for (auto _ : state) {
    LedgerCache<State> cache;
    auto reply = read_journal_incremental(
        cache, j.path, 0, [] { return State{}; }, fold, finish);
    if (!reply) state.SkipWithError(reply.error().text().c_str());
    benchmark::DoNotOptimize(reply);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * j.events));
}

void BM_FirstProvenanceRead(benchmark::State& state) {
  first_read<ReplayState>(state, fold_provenance_line, [](const ReplayState& s) {
    ProvenanceReport report = provenance_node_counts(s, journal().bodies);
    if (std::getenv("SCRIVLANE_BENCH_DUMP") != nullptr) dump(".first", provenance_report_to_json(report));
    return report.nodes.size();
  });
}
BENCHMARK(BM_FirstProvenanceRead)->Unit(benchmark::kMillisecond);

void BM_FirstDiaryRead(benchmark::State& state) {
  first_read<DiaryAccumulator>(state, diary_accumulate_line,
                               [](const DiaryAccumulator& s) { return diary_days(s).days.size(); });
}
BENCHMARK(BM_FirstDiaryRead)->Unit(benchmark::kMillisecond);

// The open novel, its journal in its sidecar folder (a copy of the generated one, before the
// benchmarks below append to it), its issued entry and its `DocState`; the provenance cache primed.
struct OpenNovel {
  explicit OpenNovel(Journal& j)
      : source(j.folder + "/Book.md"), entry(std::make_shared<scrivlane::store::IssuedDocument>(source)) {
    std::ofstream(source, std::ios::binary) << j.novel_text;
    std::filesystem::create_directories(j.folder + "/Book.rv");
    std::ofstream(j.folder + "/Book.rv/journal.jsonl", std::ios::binary) << j.text;
    auto loaded = scrivlane::store::load_document_model(source, source, j.novel_text);
    if (!loaded) std::abort();
    state.lock()->set_open(std::move(loaded->doc));
    if (!scrivlane::journal::commands::read_provenance(*entry, state)) std::abort();
  }
  std::string source;
  std::shared_ptr<scrivlane::store::IssuedDocument> entry;
  scrivlane::store::DocState state;
};

OpenNovel& open_novel() {
  static OpenNovel novel(journal());
  return novel;
}

void BM_ProvenanceCommandUnchanged(benchmark::State& state) {
  OpenNovel& novel = open_novel();
  size_t bytes = 0, segments = 0;
  for (auto _ : state) {
    auto report = scrivlane::journal::commands::read_provenance(*novel.entry, novel.state);
    if (!report) {
      state.SkipWithError(report.error().code.c_str());
      break;
    }
    std::string json = provenance_report_to_json(*report);
    bytes = json.size();
    segments = 0;
    for (const auto& node : report->nodes) segments += node.segments.size();
    benchmark::DoNotOptimize(json);
  }
  uint64_t drift = 0, current = 0;
  if (auto report = scrivlane::journal::commands::read_provenance(*novel.entry, novel.state)) {
    for (const auto& node : report->nodes) {
      current += node.current;
      drift += node.drift;
    }
    dump(".command", provenance_report_to_json(*report));
  }
  state.counters["segments"] = static_cast<double>(segments);
  state.counters["reply_bytes"] = static_cast<double>(bytes);
  state.counters["body_units"] = static_cast<double>(current);
  state.counters["drift_codes"] = static_cast<double>(drift);
}
BENCHMARK(BM_ProvenanceCommandUnchanged)->Unit(benchmark::kMillisecond);

// What the command does with `DocState` held: the lock, the checks and the copy of the model.
void BM_ProvenanceDocStateHold(benchmark::State& state) {
  OpenNovel& novel = open_novel();
  for (auto _ : state) {
    scrivlane::document::Document model;
    {
      auto slot = novel.state.lock_for_command();
      const scrivlane::store::OpenDocument* open = (*slot)->present();
      if (open == nullptr || open->canonical_path != novel.entry->reference_path) std::abort();
      model = open->model;
    }
    benchmark::DoNotOptimize(model);
  }
}
BENCHMARK(BM_ProvenanceDocStateHold)->Unit(benchmark::kMicrosecond);

// The body lengths of the novel, measured after the lock.
void BM_CurrentBodyLengths(benchmark::State& state) {
  OpenNovel& novel = open_novel();
  const scrivlane::document::Document model = novel.state.lock()->open()->model;
  for (auto _ : state) benchmark::DoNotOptimize(scrivlane::journal::commands::current_body_lengths(model));
}
BENCHMARK(BM_CurrentBodyLengths)->Unit(benchmark::kMicrosecond);

// The ledger's work for one read after `appended` events were added (the finishing step counts
// lines only), and (direct) the fold of the same lines into a state of the whole journal kept by
// the benchmark itself.
void appended_read(benchmark::State& state, size_t appended, bool direct) {
  Journal& j = journal();
  LedgerCache<ReplayState> cache;
  auto fresh = [] { return ReplayState{}; };
  auto finish = [](const ReplayState& s) { return s.lines; };
  ReplayState own;
  if (direct) {
    fold_complete_lines(j.text, [&](std::string_view line) { fold_provenance_line(own, line); });
  } else if (!read_journal_incremental(cache, j.path, 0, fresh, fold_provenance_line, finish)) {
    state.SkipWithError("read");
  }
  for (auto _ : state) {
    state.PauseTiming();
    const size_t before = j.text.size();
    j.append(appended);
    const std::string_view added = std::string_view(j.text).substr(before);
    state.ResumeTiming();
    if (direct) {
      fold_complete_lines(added, [&](std::string_view line) { fold_provenance_line(own, line); });
      benchmark::DoNotOptimize(own.lines);
    } else {
      auto lines = read_journal_incremental(cache, j.path, 0, fresh, fold_provenance_line, finish);
      if (!lines) state.SkipWithError("read");
      benchmark::DoNotOptimize(lines);
    }
  }
  if (!direct && std::getenv("SCRIVLANE_BENCH_DUMP") != nullptr) {
    // The reply of the grown cache and that of the whole journal folded at once.
    const std::string kind = ".append" + std::to_string(appended);
    auto report = read_journal_incremental(cache, j.path, 0, fresh, fold_provenance_line,
                                           [&](const ReplayState& s) { return provenance_node_counts(s, j.bodies); });
    if (report) dump((kind + "read").c_str(), provenance_report_to_json(*report));
    ReplayState whole;
    fold_complete_lines(j.text, [&](std::string_view line) { fold_provenance_line(whole, line); });
    dump((kind + "whole").c_str(), provenance_report_to_json(provenance_node_counts(whole, j.bodies)));
  }
}

void BM_ReadAfterAppend1000(benchmark::State& state) { appended_read(state, 1000, false); }
void BM_FoldAppended1000(benchmark::State& state) { appended_read(state, 1000, true); }
void BM_ReadAfterAppend10(benchmark::State& state) { appended_read(state, 10, false); }
void BM_FoldAppended10(benchmark::State& state) { appended_read(state, 10, true); }
BENCHMARK(BM_ReadAfterAppend1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FoldAppended1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReadAfterAppend10)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FoldAppended10)->Unit(benchmark::kMicrosecond);

void BM_UnchangedRead(benchmark::State& state) {
  Journal& j = journal();
  LedgerCache<ReplayState> cache;
  auto fresh = [] { return ReplayState{}; };
  auto finish = [](const ReplayState& s) { return s.lines; };
  if (!read_journal_incremental(cache, j.path, 0, fresh, fold_provenance_line, finish)) state.SkipWithError("read");
  for (auto _ : state) {
    auto lines = read_journal_incremental(cache, j.path, 0, fresh, fold_provenance_line, finish);
    benchmark::DoNotOptimize(lines);
  }
}
BENCHMARK(BM_UnchangedRead)->Unit(benchmark::kMicrosecond);

void BM_ProvenanceReportJson(benchmark::State& state) {
  Journal& j = journal();
  ReplayState replayed;
  fold_complete_lines(j.text, [&](std::string_view line) { fold_provenance_line(replayed, line); });
  const ProvenanceReport report = provenance_node_counts(replayed, j.bodies);
  size_t segments = 0;
  for (const auto& node : report.nodes) segments += node.segments.size();
  size_t bytes = 0;
  for (auto _ : state) {
    std::string json = provenance_report_to_json(report);
    bytes = json.size();
    benchmark::DoNotOptimize(json);
  }
  state.counters["segments"] = static_cast<double>(segments);
  state.counters["reply_bytes"] = static_cast<double>(bytes);
  dump(".report", provenance_report_to_json(report));
}
BENCHMARK(BM_ProvenanceReportJson)->Unit(benchmark::kMillisecond);

// One section of 700 units, then `events` inputs of one typed unit each at the section's start,
// its middle (half its current length) or its end: the lines as the journal holds them.
enum class TypedSpot { Start, Middle, End };
std::string typed_journal(TypedSpot spot, uint64_t events) {
  const std::string id = "01JTYPEDSECTION0000000000A";
  std::string text = "{\"chars\":700,\"ev\":\"load\",\"node\":\"" + id + "\",\"ts\":1700000000000}\n";
  text.reserve(static_cast<size_t>(events) * 128);
  uint64_t length = 700, ts = 1700000000000;
  for (uint64_t i = 0; i < events; ++i) {
    const uint64_t at = spot == TypedSpot::Start ? 0 : spot == TypedSpot::Middle ? length / 2 : length;
    const std::string offset = std::to_string(at);
    ts += 150;
    text += "{\"changes\":[{\"from\":" + offset + ",\"insert\":\"字\",\"to\":" + offset +
            "}],\"ev\":\"input\",\"node\":\"" + id + "\",\"src\":\"typed-self\",\"ts\":" + std::to_string(ts) + "}\n";
    ++length;
  }
  return text;
}

// The replay of a typed journal and the report of its section.
void typed_at(benchmark::State& state, TypedSpot spot) {
  const char* env = std::getenv("SCRIVLANE_BENCH_TYPED_EVENTS");
  const uint64_t events = env != nullptr ? std::strtoull(env, nullptr, 10) : 3000000;
  const std::string text = typed_journal(spot, events);
  const CurrentBodyLengths bodies = {{"01JTYPEDSECTION0000000000A", 700 + events}};
  for (auto _ : state) {
    ReplayState replayed;
    fold_complete_lines(text, [&](std::string_view line) { fold_provenance_line(replayed, line); });
    ProvenanceReport report = provenance_node_counts(replayed, bodies);
    if (report.nodes.size() != 1 || report.nodes[0].counts[0] != events || replayed.bad_lines != 0) {
      state.SkipWithError("typed journal replayed wrong");
    }
    benchmark::DoNotOptimize(report);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * (events + 1)));
}
void BM_TypedAtStart(benchmark::State& state) { typed_at(state, TypedSpot::Start); }
void BM_TypedAtMiddle(benchmark::State& state) { typed_at(state, TypedSpot::Middle); }
void BM_TypedAtEnd(benchmark::State& state) { typed_at(state, TypedSpot::End); }
BENCHMARK(BM_TypedAtStart)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_TypedAtMiddle)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_TypedAtEnd)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
