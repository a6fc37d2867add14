// Benchmarks of the material import and the pasted-image decoder.
//
// Import: a 20 MiB file imported as a material through the command table (guards, the copy into
// "blobs" with its flush, the rename and folder flush, the record, the journal line). Beside it,
// in the same iteration, the bare floor of that work: the same bytes copied in the kernel
// (copy_file_range) with fsync, rename and folder fsync, and a bare durable write of a 1 KB
// record (write, fsync, rename, folder fsync). The import's own cost is the difference (budget:
// 0.5 ms at the median). Both wait for the disk, whose wall time swings by milliseconds between
// writes, so the difference is given in processor time of the thread that runs both ("own_cpu_ms",
// the reported time) and in wall time ("own_wall_ms"), each the median over the iterations; the
// two take turns in going first, and the folders of both stay from one iteration to the next.
// "import_cpu_ms" and "bare_cpu_ms" are the two processor times. "locked_ms" and
// "locked_cpu_ms" are the time the import held `DocState` (from the call to the end of its
// checks, and from the end of the copy to the answer); the copy ("copy_ms", "copy_cpu_ms") is not
// part of it.
//
// Paste: a 20 MiB image's Base64 text (27,962,028 characters) decoded; the rate is of the text
// (budget: 1 GB/s).
#include <fcntl.h>
#include <sys/sendfile.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "client/testing/command_world.h"
#include "materials/commands/import_file_command.h"
#include "materials/commands/material_commands.h"
#include "materials/image_base64.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using scrivlane::materials::commands::ImportStage;

constexpr size_t kFileBytes = 20 * 1024 * 1024;

double ms_between(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

// Processor time of the calling thread, user and system: the import runs on it (the command
// world answers in the calling thread), and so does the bare work, while other threads of the
// process stay out of the figure.
double thread_cpu_ms() {
  timespec t{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) * 1e-6;
}

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

void sync_folder(const std::string& folder) {
  int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ::fsync(dir);
  ::close(dir);
}

// The kernel copy of `source` to `target` through a staging name, made durable.
bool bare_copy(const std::string& source, const std::string& folder, const std::string& target) {
  const std::string staging = target + ".staging";
  int from = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
  int to = ::open(staging.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (from < 0 || to < 0) return false;
  while (true) {
    ssize_t n = ::copy_file_range(from, nullptr, to, nullptr, size_t{1} << 30, 0);
    if (n < 0) n = ::sendfile(to, from, nullptr, size_t{1} << 30);
    if (n <= 0) break;
  }
  ::fsync(to);
  ::close(to);
  ::close(from);
  if (std::rename(staging.c_str(), target.c_str()) != 0) return false;
  sync_folder(folder);
  return true;
}

// A durable replace of a small record.
void bare_record(const std::string& folder, const std::string& target, const std::string& bytes) {
  const std::string staging = target + ".tmp~";
  int fd = ::open(staging.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  (void)::write(fd, bytes.data(), bytes.size());
  ::fsync(fd);
  ::close(fd);
  std::rename(staging.c_str(), target.c_str());
  sync_folder(folder);
}

void BM_ImportFile20MiB(benchmark::State& state) {
  scrivlane::client::testing::CommandWorld world;
  world.add(scrivlane::materials::commands::register_material_commands);
  const std::string source = world.dir / "large.pdf";
  {
    std::string bytes(kFileBytes, '\0');
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 2654435761u) >> 13);
    std::ofstream(source, std::ios::binary) << bytes;
  }
  const std::string bare = world.dir / "bare";
  fs::create_directory(bare);
  const std::string record(1024, 'r');
  const fs::path materials = fs::path(world.source()).parent_path() / "Book.rv" / "materials";
  const nlohmann::json payload = {
      {"session", world.session()}, {"path", source}, {"anchor", "01HZZZZZZZZZZZZZZZZZZZZZ0B"}};

  Clock::time_point checked, copied;
  double checked_cpu = 0, copied_cpu = 0;
  scrivlane::materials::commands::set_import_stage_hook_for_testing([&](ImportStage stage) {
    (stage == ImportStage::Checked ? checked : copied) = Clock::now();
    (stage == ImportStage::Checked ? checked_cpu : copied_cpu) = thread_cpu_ms();
  });
  std::vector<double> own_cpu, own_wall, import_ms, bare_ms, import_cpu_ms, bare_cpu_ms, locked, copy, copy_cpu,
      locked_cpu;
  bool bare_first = false;
  for (auto _ : state) {
    // The bare work and the import take turns in going first, so that neither always meets the
    // page cache and the disk as the other left them.
    double import_cpu = 0, bare_cpu = 0, import_wall = 0, bare_wall = 0, import_start_cpu = 0;
    Clock::time_point import_start, import_end;
    auto run_import = [&] {
      const double c0 = import_start_cpu = thread_cpu_ms();
      import_start = Clock::now();
      auto answer = world.call(scrivlane::materials::commands::kImportFileCommand, world.session_caller(), payload);
      import_end = Clock::now();
      import_wall = ms_between(import_start, import_end);
      import_cpu = thread_cpu_ms() - c0;
      return answer.ok;
    };
    auto run_bare = [&] {
      const double c0 = thread_cpu_ms();
      const Clock::time_point t0 = Clock::now();
      const bool copied = bare_copy(source, bare, bare + "/blob.pdf");
      bare_record(bare, bare + "/record.json", record);
      bare_wall = ms_between(t0, Clock::now());
      bare_cpu = thread_cpu_ms() - c0;
      return copied;
    };
    const bool ok = bare_first ? run_bare() && run_import() : run_import() && run_bare();
    bare_first = !bare_first;
    if (!ok) {
      state.SkipWithError("the import or the bare copy failed");
      break;
    }
    own_cpu.push_back(import_cpu - bare_cpu);
    own_wall.push_back(import_wall - bare_wall);
    import_ms.push_back(import_wall);
    import_cpu_ms.push_back(import_cpu);
    bare_cpu_ms.push_back(bare_cpu);
    bare_ms.push_back(bare_wall);
    locked.push_back(ms_between(import_start, checked) + ms_between(copied, import_end));
    copy.push_back(ms_between(checked, copied));
    copy_cpu.push_back(copied_cpu - checked_cpu);
    locked_cpu.push_back((checked_cpu - import_start_cpu) + (import_start_cpu + import_cpu - copied_cpu));
    state.SetIterationTime(std::max(own_cpu.back(), 0.0) / 1e3);

    state.PauseTiming();
    // The files of this iteration go; the folders stay, as in a document that has materials.
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(materials / "blobs", ignored)) fs::remove(entry.path(), ignored);
    for (const auto& entry : fs::directory_iterator(materials, ignored)) {
      if (entry.is_regular_file(ignored)) fs::remove(entry.path(), ignored);
    }
    fs::remove(bare + "/blob.pdf", ignored);
    state.ResumeTiming();
  }
  scrivlane::materials::commands::set_import_stage_hook_for_testing({});
  state.counters["own_cpu_ms"] = median(own_cpu);
  state.counters["own_wall_ms"] = median(own_wall);
  state.counters["import_ms"] = median(import_ms);
  state.counters["bare_ms"] = median(bare_ms);
  state.counters["import_cpu_ms"] = median(import_cpu_ms);
  state.counters["bare_cpu_ms"] = median(bare_cpu_ms);
  state.counters["locked_ms"] = median(locked);
  state.counters["copy_ms"] = median(copy);
  state.counters["copy_cpu_ms"] = median(copy_cpu);
  state.counters["locked_cpu_ms"] = median(locked_cpu);
}
BENCHMARK(BM_ImportFile20MiB)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(31);

std::string base64_of(const std::string& bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    uint32_t v = static_cast<uint8_t>(bytes[i]) << 16 | static_cast<uint8_t>(bytes[i + 1]) << 8 |
                 static_cast<uint8_t>(bytes[i + 2]);
    for (int s = 18; s >= 0; s -= 6) out.push_back(kAlphabet[(v >> s) & 63]);
  }
  if (bytes.size() - i == 1) {
    uint32_t v = static_cast<uint8_t>(bytes[i]) << 16;
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out += "==";
  } else if (bytes.size() - i == 2) {
    uint32_t v = static_cast<uint8_t>(bytes[i]) << 16 | static_cast<uint8_t>(bytes[i + 1]) << 8;
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(kAlphabet[(v >> 6) & 63]);
    out.push_back('=');
  }
  return out;
}

void BM_PasteDecode20MiB(benchmark::State& state) {
  std::string image(kFileBytes, '\0');
  for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<char>((i * 2654435761u) >> 11);
  const std::string text = base64_of(image);
  for (auto _ : state) {
    auto decoded = scrivlane::materials::decode_image_base64(text);
    if (!decoded || decoded->size() != image.size()) {
      state.SkipWithError("decode failed");
      break;
    }
    benchmark::DoNotOptimize(decoded->data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_PasteDecode20MiB)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
