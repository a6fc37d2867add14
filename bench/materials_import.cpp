// Benchmarks of the material import and the pasted-image decoder.
//
// Import: a 20 MiB file imported as a material through the command table (guards, the copy into
// "blobs" with its flush, the rename and folder flush, the record, the journal line). Beside it,
// in the same iteration, the bare floor of that work: the same bytes copied in the kernel
// (copy_file_range) with fsync, rename and folder fsync, and a bare durable write of a 1 KB
// record (write, fsync, rename, folder fsync). The import's own cost is the difference (budget:
// 0.5 ms at the median). Both wait for the disk, whose wall time swings by milliseconds between
// writes, so the difference is given in processor time ("own_cpu_ms", the reported time) and in
// wall time ("own_wall_ms"), each the median over the iterations. "locked_ms" is the time the
// import held `DocState` (from the call to the end of its checks, and from the end of the copy to
// the answer): the copy ("copy_ms") is not part of it.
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

double process_cpu_ms() {
  timespec t{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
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
  scrivlane::materials::commands::set_import_stage_hook_for_testing(
      [&](ImportStage stage) { (stage == ImportStage::Checked ? checked : copied) = Clock::now(); });
  std::vector<double> own_cpu, own_wall, import_ms, bare_ms, locked, copy;
  for (auto _ : state) {
    const double c0 = process_cpu_ms();
    const Clock::time_point t0 = Clock::now();
    auto answer = world.call(scrivlane::materials::commands::kImportFileCommand, world.session_caller(), payload);
    const Clock::time_point t1 = Clock::now();
    const double c1 = process_cpu_ms();
    if (!answer.ok) {
      state.SkipWithError(("import failed: " + answer.value.dump()).c_str());
      break;
    }
    if (!bare_copy(source, bare, bare + "/blob.pdf")) {
      state.SkipWithError("bare copy failed");
      break;
    }
    bare_record(bare, bare + "/record.json", record);
    const Clock::time_point t2 = Clock::now();
    const double c2 = process_cpu_ms();

    own_cpu.push_back((c1 - c0) - (c2 - c1));
    own_wall.push_back(ms_between(t0, t1) - ms_between(t1, t2));
    import_ms.push_back(ms_between(t0, t1));
    bare_ms.push_back(ms_between(t1, t2));
    locked.push_back(ms_between(t0, checked) + ms_between(copied, t1));
    copy.push_back(ms_between(checked, copied));
    state.SetIterationTime(std::max(own_cpu.back(), 0.0) / 1e3);

    state.PauseTiming();
    std::error_code ignored;
    fs::remove_all(materials, ignored);
    fs::remove(bare + "/blob.pdf", ignored);
    state.ResumeTiming();
  }
  scrivlane::materials::commands::set_import_stage_hook_for_testing({});
  state.counters["own_cpu_ms"] = median(own_cpu);
  state.counters["own_wall_ms"] = median(own_wall);
  state.counters["import_ms"] = median(import_ms);
  state.counters["bare_ms"] = median(bare_ms);
  state.counters["locked_ms"] = median(locked);
  state.counters["copy_ms"] = median(copy);
}
BENCHMARK(BM_ImportFile20MiB)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(21);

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
