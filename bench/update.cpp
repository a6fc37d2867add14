// Benchmark of an update install: a signed 50 MB archive of 300 files, checked, downloaded from
// the loopback server, verified and installed onto the disk under the working folder.
//
// Each iteration runs the updater's check, download and install, and beside it the same work the
// bare way: the manifest and the archive fetched with the HTTPS client, one BLAKE2b pass over the
// archive, the archive read by libarchive and its files written plainly, every file and folder flushed, the
// tree swapped in by one rename, the parent flushed and the old tree removed. The reported time is
// the updater's own cost: its time less that of the bare way in the same iteration (budget: 60 ms
// in a Release build). Before each way the file system writes back what it holds (untimed), and
// the two ways take turns going first. The counters show both times, the mean and median own cost,
// and the own cost in processor time (which the disk's waits do not blur).
#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sodium.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/utsname.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "platform/https_client.h"
#include "platform/testing/loopback_http_server.h"
#include "platform/updater/testing/update_archive.h"
#include "platform/updater/updater_builder.h"

namespace {

namespace fs = std::filesystem;
namespace platform = scrivlane::platform;
namespace testing = scrivlane::platform::testing;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// The processor time of the whole process (the server's threads included), in seconds.
double process_cpu_seconds() {
  timespec t{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

constexpr size_t kFiles = 300;
constexpr size_t kBytes = 50u << 20;

std::string make_archive() {
  std::vector<testing::ArchiveEntry> entries = testing::program_entries("#!/bin/sh\necho new\n");
  std::mt19937_64 random(50);
  const size_t each = kBytes / kFiles;
  for (size_t i = 0; i < kFiles; ++i) {
    std::string bytes(each, '\0');
    for (size_t at = 0; at + 8 <= bytes.size(); at += 8) {
      uint64_t word = random();
      std::memcpy(bytes.data() + at, &word, 8);
    }
    std::string folder = fmt::format("share/part{}", i % 12);
    if (i < 12) entries.push_back(testing::ArchiveEntry::folder(folder));
    entries.push_back(testing::ArchiveEntry::file(fmt::format("{}/file{}.bin", folder, i), std::move(bytes)));
  }
  return testing::make_tar_gz(entries);
}

void flush_path(const std::string& path, int flags) {
  int fd = ::open(path.c_str(), flags | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// The archive read by libarchive and its files written plainly, each one's writing back started
// at once, then every file and folder flushed: the floor of any durable unpack.
bool bare_unpack(const std::string& bytes, const std::string& target) {
  archive* in = archive_read_new();
  archive_read_support_filter_gzip(in);
  archive_read_support_format_tar(in);
  archive_read_open_memory(in, bytes.data(), bytes.size());
  bool ok = true;
  std::vector<std::string> files;
  std::vector<std::string> folders{target};
  archive_entry* entry = nullptr;
  while (ok && archive_read_next_header(in, &entry) == ARCHIVE_OK) {
    std::string path = target + "/" + archive_entry_pathname(entry);
    if (archive_entry_filetype(entry) == AE_IFDIR) {
      std::error_code ec;
      fs::create_directories(path, ec);
      ok = !ec;
      folders.push_back(path);
      continue;
    }
    const mode_t mode = archive_entry_perm(entry) & 0777;
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0 && errno == ENOENT) {
      std::error_code ec;
      fs::create_directories(fs::path(path).parent_path(), ec);
      fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    }
    ok = fd >= 0;
    const void* block = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    while (ok && archive_read_data_block(in, &block, &size, &offset) == ARCHIVE_OK) {
      ok = ::pwrite(fd, block, size, offset) == static_cast<ssize_t>(size);
    }
    if (fd >= 0) {
      ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
      ::close(fd);
    }
    files.push_back(path);
  }
  archive_read_free(in);
  for (const auto& f : files) flush_path(f, O_RDONLY);
  for (const auto& f : folders) flush_path(f, O_RDONLY | O_DIRECTORY);
  return ok;
}

std::string bare_get(const platform::HttpsClient& client, const std::string& url) {
  auto response = client.send({.url = url});
  if (!response) return {};
  std::string out;
  std::vector<char> chunk(256 * 1024);
  while (true) {
    auto n = response->read(chunk.data(), chunk.size());
    if (!n || *n == 0) break;
    out.append(chunk.data(), *n);
  }
  return out;
}

void BM_UpdateInstall(benchmark::State& state) {
  if (sodium_init() < 0) {
    state.SkipWithError("libsodium could not start");
    return;
  }
  char pattern[] = "scrivlane-bench-update-XXXXXX";  // in the working folder: on the disk
  const std::string root = fs::absolute(::mkdtemp(pattern)).string();
  const std::string app = root + "/app";
  const std::string bare_tree = root + "/bare";
  const std::string bare_staging = root + "/bare-staging";
  fs::create_directories(app + "/bin");
  fs::create_directories(bare_tree);
  {
    FILE* f = std::fopen((app + "/bin/scrivlane").c_str(), "w");
    std::fclose(f);
  }
  {
    FILE* f = std::fopen((app + "/.scrivlane-install").c_str(), "w");
    std::fclose(f);
  }

  const auto archive = std::make_shared<const std::string>(make_archive());
  testing::MinisignKeys keys;
  testing::LoopbackHttpServer server;
  const std::string archive_url = server.base_url() + "/update.tar.gz";
  nlohmann::json manifest = {
      {"version", "0.17.0"},
      {"archives",
       {{[] {
           utsname u{};
           ::uname(&u);
           return std::string(u.machine);
         }(),
         {{"url", archive_url}, {"signature", testing::to_base64(keys.signature_file(*archive))}}}}}};
  testing::ScriptedAnswer manifest_answer = testing::ScriptedAnswer::text(200, manifest.dump());
  testing::ScriptedAnswer archive_answer;
  archive_answer.shared_body = archive;

  platform::UpdaterOptions options;
  options.settings.endpoints = {server.base_url() + "/manifest.json"};
  options.settings.pubkey = keys.settings_key();
  options.running_version = "0.16.0";
  options.program_path = app + "/bin/scrivlane";
  platform::UpdaterBuilder builder(options);
  (void)builder.add_header("authorization", "token bench");
  (void)builder.add_header("accept", "application/octet-stream");
  auto updater = builder.build();
  if (!updater) {
    state.SkipWithError(updater.error().text().c_str());
    return;
  }
  auto bare_client = platform::HttpsClient::build({.user_agent = "Scrivlane/0.16.0"});

  // Both ways start from a disk with nothing left to write back (untimed), in turn first.
  const int root_fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  auto settle = [&] {
    state.PauseTiming();
    ::syncfs(root_fd);
    state.ResumeTiming();
  };
  double updater_cpu = 0, bare_cpu = 0;
  auto run_updater = [&]() -> double {
    server.add(manifest_answer);
    server.add(archive_answer);
    settle();
    const double cpu_start = process_cpu_seconds();
    auto start = Clock::now();
    auto checked = (*updater)->check();
    auto bytes = checked ? (*updater)->download([](uint64_t, std::optional<uint64_t>) {}, [] {})
                         : scrivlane::base::Result<std::string>(std::unexpected(checked.error()));
    auto installed =
        bytes ? (*updater)->install(*bytes) : scrivlane::base::Result<void>(std::unexpected(bytes.error()));
    const double took = seconds_since(start);
    updater_cpu += process_cpu_seconds() - cpu_start;
    if (!installed) state.SkipWithError(installed.error().text().c_str());
    return installed ? took : -1;
  };
  auto run_bare = [&]() -> double {
    server.add(manifest_answer);
    server.add(archive_answer);
    settle();
    const double cpu_start = process_cpu_seconds();
    auto start = Clock::now();
    std::string bare_manifest = bare_get(**bare_client, options.settings.endpoints[0]);
    std::string bare_archive = bare_get(**bare_client, archive_url);
    unsigned char digest[crypto_generichash_BYTES_MAX];
    crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(bare_archive.data()),
                       bare_archive.size(), nullptr, 0);
    benchmark::DoNotOptimize(digest);
    fs::create_directory(bare_staging);
    bool ok = bare_unpack(bare_archive, bare_staging) &&
              ::renameat2(AT_FDCWD, bare_staging.c_str(), AT_FDCWD, bare_tree.c_str(), RENAME_EXCHANGE) == 0;
    flush_path(root, O_RDONLY | O_DIRECTORY);
    fs::remove_all(bare_staging);
    const double took = seconds_since(start);
    bare_cpu += process_cpu_seconds() - cpu_start;
    ok = ok && bare_archive.size() == archive->size() && !bare_manifest.empty();
    if (!ok) state.SkipWithError("the bare install failed");
    return ok ? took : -1;
  };

  std::vector<double> own;
  double full_total = 0, bare_total = 0;
  for (auto _ : state) {
    const bool updater_first = own.size() % 2 == 0;
    double full = updater_first ? run_updater() : 0;
    const double bare = run_bare();
    if (!updater_first && bare >= 0) full = run_updater();
    if (full < 0 || bare < 0) break;
    full_total += full;
    bare_total += bare;
    own.push_back(full - bare);
    state.SetIterationTime(full > bare ? full - bare : 0.0);
  }
  ::close(root_fd);
  const double n = static_cast<double>(std::max<size_t>(1, own.size()));
  std::sort(own.begin(), own.end());
  state.counters["updater_ms"] = full_total / n * 1e3;
  state.counters["bare_ms"] = bare_total / n * 1e3;
  state.counters["own_ms"] = (full_total - bare_total) / n * 1e3;
  state.counters["own_median_ms"] = own.empty() ? 0.0 : own[own.size() / 2] * 1e3;
  state.counters["own_cpu_ms"] = (updater_cpu - bare_cpu) / n * 1e3;
  state.counters["archive_MB"] = static_cast<double>(archive->size()) / (1 << 20);
  std::error_code ignored;
  fs::remove_all(root, ignored);
}
BENCHMARK(BM_UpdateInstall)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

BENCHMARK_MAIN();
