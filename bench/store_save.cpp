// Benchmark of the source save on the generated novel of novel.h (1.5 MB in 2,000 sections).
//
// Each iteration saves the open record once and, beside it, writes the same bytes the bare way
// (write, fsync, rename, folder fsync). The reported time is the save's own work (budget: 3 ms in
// a Release build): the processor time the process spent in the save (its thread and the helper
// tasks it runs beside it) less that of the bare write in the same iteration. Both hold an fsync,
// whose wall time is the disk's and swings by tens of milliseconds from one write to the next;
// the processor time leaves the waiting out and keeps the save's work (rendering, checks, the
// copy into the page cache, which the bare write pays too). The counters show the wall times of
// both ("save_ms", "bare_ms"), their difference ("wall_own_ms", the old figure), and the
// processor times ("save_cpu_ms", "bare_cpu_ms").
#include <fcntl.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include <benchmark/benchmark.h>

#include "document/parser.h"
#include "document/renderer.h"
#include "files/observation_registry.h"
#include "novel.h"
#include "store/doc_state.h"
#include "store/source_save.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Processor time of every thread of the process, user and system.
double process_cpu_seconds() {
  timespec t{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// write, fsync, rename over `target`, fsync of the folder: the floor any durable replace pays.
void bare_replace(const std::string& folder, const std::string& target, const std::string& bytes) {
  const std::string staging = target + ".bare~";
  int fd = ::open(staging.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  ::fsync(fd);
  ::close(fd);
  std::rename(staging.c_str(), target.c_str());
  int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ::fsync(dir);
  ::close(dir);
}

void BM_SourceSave(benchmark::State& state) {
  char pattern[] = "/tmp/scrivlane-bench-XXXXXX";
  const std::string folder = ::mkdtemp(pattern);
  const std::string path = folder + "/长夜行.md";
  const std::string bare_path = folder + "/bare.md";

  scrivlane::bench::Novel novel = scrivlane::bench::make_novel(2000, 1500000);
  scrivlane::store::OpenDocument doc;
  doc.source_path = path;
  doc.canonical_path = path;
  doc.root_title = "长夜行";
  doc.model = scrivlane::document::parse_document(novel.text, doc.root_title, true);
  doc.session = 1;
  const std::string text = scrivlane::document::render_document_text(doc.model);
  bare_replace(folder, path, text);
  scrivlane::files::record_written_witness(path, text);

  double save_total = 0, bare_total = 0, save_cpu_total = 0, bare_cpu_total = 0;
  for (auto _ : state) {
    doc.dirty = true;
    auto start = Clock::now();
    double cpu_start = process_cpu_seconds();
    auto saved = scrivlane::store::save_source(doc, scrivlane::store::SaveWitness::CheckFirst());
    const double save_cpu = process_cpu_seconds() - cpu_start;
    const double save = seconds_since(start);
    if (!saved) state.SkipWithError(saved.error().text().c_str());

    start = Clock::now();
    cpu_start = process_cpu_seconds();
    bare_replace(folder, bare_path, text);
    const double bare_cpu = process_cpu_seconds() - cpu_start;
    const double bare = seconds_since(start);

    save_total += save;
    bare_total += bare;
    save_cpu_total += save_cpu;
    bare_cpu_total += bare_cpu;
    state.SetIterationTime(save_cpu > bare_cpu ? save_cpu - bare_cpu : 0.0);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["save_ms"] = save_total / n * 1e3;
  state.counters["bare_ms"] = bare_total / n * 1e3;
  state.counters["wall_own_ms"] = (save_total - bare_total) / n * 1e3;
  state.counters["save_cpu_ms"] = save_cpu_total / n * 1e3;
  state.counters["bare_cpu_ms"] = bare_cpu_total / n * 1e3;
  state.counters["bytes"] = static_cast<double>(text.size());
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
}
BENCHMARK(BM_SourceSave)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
