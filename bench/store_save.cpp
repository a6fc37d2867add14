// Benchmark of the source save on the generated novel of novel.h (1.5 MB in 2,000 sections).
//
// Each iteration saves the open record once and, beside it, writes the same bytes the bare way
// (write, fsync, rename, folder fsync). The reported time is the save's own work: its time less
// that of the bare write in the same iteration (budget: 3 ms in a Release build). The counters
// show both times.
#include <fcntl.h>
#include <stdlib.h>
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

  double save_total = 0, bare_total = 0;
  for (auto _ : state) {
    doc.dirty = true;
    auto start = Clock::now();
    auto saved = scrivlane::store::save_source(doc, scrivlane::store::SaveWitness::CheckFirst());
    const double save = seconds_since(start);
    if (!saved) state.SkipWithError(saved.error().text().c_str());

    start = Clock::now();
    bare_replace(folder, bare_path, text);
    const double bare = seconds_since(start);

    save_total += save;
    bare_total += bare;
    state.SetIterationTime(save > bare ? save - bare : 0.0);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["save_ms"] = save_total / n * 1e3;
  state.counters["bare_ms"] = bare_total / n * 1e3;
  state.counters["bytes"] = static_cast<double>(text.size());
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
}
BENCHMARK(BM_SourceSave)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
