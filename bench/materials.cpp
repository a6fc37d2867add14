// The material list on a document with 5,000 materials of about 1 KB each (5 MB: Chinese quotes,
// links with excerpts, imported files), warm in the page cache.
//
// BM_ListMaterials: v2_material_list_materials through the real command table and the one
// wrapper, with an active client, answered in full. Target: at most 50 ms (Release).
// BM_ListDocStateContention: listings on a document of real size while a second thread contends
// for `DocState`: its worst wait and the hold the listing measures. Target: at most 10 us.
// BM_ListEmptyDocument: the same call on a document without materials, an upper bound of the time
// the list holds `DocState`. Target: at most 10 us.
// Printed beside it (no target): BM_BareOpenReadClose, the files opened, read whole and closed
// without a parse, on one thread; BM_ListMaterialFiles, the store's listing alone;
// BM_ListMaterialFilesOneThread, the listing as first built (one thread, the general reader);
// BM_ParseGeneral and BM_ParseQuick, the parse alone of the texts in memory by the general reader
// and by the quick pass; BM_ListBesideDiscussions, the list when the document also has 300
// discussions of 200 KB each.
//
// The listing reads on several threads, so the processor time ("CPU") of the calling thread is
// below its wall time; "process_cpu_ms" is the processor time of the whole process per call.
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "base/path.h"
#include "base/ulid.h"
#include "base/utf.h"
#include "client/bootstrap_client_registry.h"
#include "discussions/record/discussion_file.h"
#include "engines/discuss_state.h"
#include "ipc/command_table.h"
#include "materials/commands/list_materials.h"
#include "materials/commands/material_commands.h"
#include "materials/material_file.h"
#include "materials/material_file_scan.h"
#include "materials/material_store.h"
#include "novel.h"
#include "platform/durable_file.h"
#include "platform/shell/testing/fake_shell.h"
#include "platform/shell/testing/invocation.h"
#include "platform/testing/temp_dir.h"
#include "store/doc_state.h"

namespace {

using namespace scrivlane;
namespace fs = std::filesystem;

constexpr const char* kRun = "1:01J00000000000000000000000";
constexpr const char* kAnchor = "01HZZZZZZZZZZZZZZZZZZZZZ0B";

std::string repeat(std::string_view s, size_t n) {
  std::string out;
  out.reserve(s.size() * n);
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

double process_cpu_ms() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

std::string small_book() {
  return std::string("# Book <!-- rv:01HZZZZZZZZZZZZZZZZZZZZZ0A -->\nIntro.\n## One <!-- rv:") + kAnchor +
         " -->\nBody.\n";
}

// A record of about 1 KB: a Chinese quote, a link with an excerpt or an imported file, in turn.
materials::MaterialFile material(size_t i) {
  materials::MaterialFile r;
  r.id = base::new_ulid();
  r.anchor = kAnchor;
  r.anchor_title = "第一章 One";
  r.created_at = "2026-01-01T00:00:00Z";
  r.updated_at = fmt::format("2026-{:02}-{:02}T{:02}:00:00Z", 1 + i % 12, 1 + i % 28, i % 24);
  switch (i % 3) {
    case 0:
      r.kind = "quote";
      r.text = repeat("学而时习之不亦说乎", 30);
      r.cite = "《论语》学而第一";
      r.note = "引文 " + std::to_string(i);
      break;
    case 1:
      r.kind = "link";
      r.url = "https://example.org/articles/" + std::to_string(i);
      r.title = "An article about materials, number " + std::to_string(i);
      r.excerpt = repeat("Text taken from the page, kept beside the manuscript. ", 16);
      break;
    default:
      r.kind = "file";
      r.blob = "blobs/" + r.id + ".pdf";
      r.filename = "Source document " + std::to_string(i) + ".pdf";
      r.mime = "application/pdf";
      r.bytes = 123456 + i;
      r.note = repeat("A note on the imported file. ", 30);
      break;
  }
  return r;
}

// A document with its materials (and discussions) on disk, open in `DocState`, and the material
// commands in a table served on a fake shell with an active client.
struct World {
  explicit World(size_t discussions, size_t material_count = 5000, std::string text = small_book()) {
    source = fs::canonical(dir.path()).string() + "/Book.md";
    std::ofstream(source, std::ios::binary) << text;
    folder = *materials::materials_dir(source);
    fs::create_directories(folder);
    for (size_t i = 0; i < material_count; ++i) {
      materials::MaterialFile r = material(i);
      const std::string file = materials::render_material_file(r);
      bytes += file.size();
      std::ofstream(folder + "/" + r.id + ".json", std::ios::binary) << file;
    }
    if (discussions > 0) {
      const std::string discussions_folder = fs::path(folder).parent_path().string() + "/discussions";
      fs::create_directories(discussions_folder);
      for (size_t i = 0; i < discussions; ++i) {
        discussions::record::DiscussionFile d{.id = base::new_ulid(),
                                              .anchor = kAnchor,
                                              .anchor_title = "One",
                                              .mode = "chat",
                                              .state = "open",
                                              .updated_at = "2026-03-01T00:00:00Z"};
        for (int t = 0; t < 60; ++t) {
          d.turns.push_back({.role = t % 2 == 0 ? "user" : "assistant",
                             .text = repeat("讨论的内容 discussion text. ", 100),
                             .ts = "2026-03-01T00:00:00Z"});
        }
        std::ofstream(discussions_folder + "/" + d.id + ".json", std::ios::binary) << d.serialize();
      }
    }
    auto loaded = store::load_document_model(source, source, text);
    if (!loaded) std::abort();
    doc_state->lock()->set_open(std::move(loaded->doc));
    session = doc_state->lock()->open()->session;
    {
      auto clients = registry->clients.lock();
      auto claim = std::make_shared<const client::ClientClaim>(client::ClientClaim{kRun, 1});
      clients->entries[client::ClientKey{"main", "main"}] =
          client::ClientEntry{client::ClientEntryState::Active, claim, kRun, 1};
    }
    shell.states().manage(registry);
    shell.states().manage(doc_state);
    shell.states().manage(discussions_state);
    if (!materials::commands::register_material_commands(table)) std::abort();
  }

  // One list call through the table; the answer's length, or 0 when it was refused.
  size_t list() {
    size_t length = 0;
    const nlohmann::json args = {
        {"envelope",
         {{"caller",
           {{"kind", "ui"}, {"clientRun", kRun}, {"resource", {{"kind", "document-current"}, {"session", session}}}}},
          {"payload", {{"session", session}}}}}};
    platform::Invocation inv = platform::testing::make_invocation(
        "v2_material_list_materials", args, [&length](platform::InvokeAnswer a) { length = a.ok ? a.json.size() : 0; },
        "main", "main");
    table.find("v2_material_list_materials")->handler(std::move(inv), shell);
    return length;
  }

  platform::testing::TempDir dir;
  std::string source;
  std::string folder;
  size_t bytes = 0;
  uint64_t session = 0;
  platform::testing::FakeShell shell;
  ipc::CommandTable table;
  std::shared_ptr<client::BootstrapClientRegistry> registry = std::make_shared<client::BootstrapClientRegistry>();
  std::shared_ptr<store::DocState> doc_state = std::make_shared<store::DocState>();
  std::shared_ptr<engines::DiscussState> discussions_state = std::make_shared<engines::DiscussState>();
};

World& materials_world() {
  static World world(0);
  return world;
}

World& discussions_world() {
  static World world(300);
  return world;
}

void list_case(benchmark::State& state, World& world) {
  if (world.list() == 0) {
    state.SkipWithError("the list was refused");
    return;
  }
  double cpu = 0;
  for (auto _ : state) {
    const double before = process_cpu_ms();
    benchmark::DoNotOptimize(world.list());
    cpu += process_cpu_ms() - before;
  }
  state.counters["process_cpu_ms"] = cpu / static_cast<double>(state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * world.bytes));
}

void BM_ListMaterials(benchmark::State& state) { list_case(state, materials_world()); }
BENCHMARK(BM_ListMaterials)->Unit(benchmark::kMillisecond)->UseRealTime();

// The whole list call on a document without materials or discussions: the guards, the `DocState`
// lock taken and released, the empty folders looked at. An upper bound of the time the list holds
// `DocState` (its hold is the guards under the lock and a copy of the path).
void BM_ListEmptyDocument(benchmark::State& state) {
  static World world(0, 0);
  if (world.list() == 0) {
    state.SkipWithError("the list was refused");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(world.list());
}
BENCHMARK(BM_ListEmptyDocument)->Unit(benchmark::kMicrosecond)->UseRealTime();

// A second thread takes `DocState` again and again while listings run, on a document of real size
// (the generated novel of 1.5 MB) with 5,000 materials, as the snapshot delivery or another
// command would, asking for the lock again about every microsecond. Target: `DocState` held at
// most 10 us.
// - "wait_max_us", "wait_p999_us", "wait_p99_us": its longest wait for the lock and the 99.9th and
//   99th percentiles of its waits ("waits" of them, "waits_over_10us" longer than 10 us);
// - "idle_wait_max_us", "idle_waits_over_10us": the same thread alone for as long beforehand, no
//   listing running: on a machine under load a wait also holds the times the waiting thread was
//   not running, and this is that floor;
// - "hold_max_us", "hold_p50_us": how long a listing held the lock as the listing measures it, from
//   its start (before its guards, so an upper bound) to the lock's release;
//   "hold_guarded_max_us": from its guards passed, the lock held, to the release.
void BM_ListDocStateContention(benchmark::State& state) {
  static World world(0, 5000, scrivlane::bench::make_novel().text);
  if (world.list() == 0) {
    state.SkipWithError("the list was refused");
    return;
  }
  using Clock = std::chrono::steady_clock;
  std::atomic<bool> stop{false};
  std::vector<int64_t> waits;
  waits.reserve(size_t{1} << 22);
  // The contender asks for the lock by spinning on try_lock, so that its wait ends the moment the
  // holder lets go (a sleeping waiter's wait would also hold its wake-up), and pauses about 1 us
  // without the lock between two takes.
  auto contend = [&] {
    while (!stop.load(std::memory_order_relaxed)) {
      const Clock::time_point asked = Clock::now();
      std::optional<Clock::time_point> got;
      while (!got && !stop.load(std::memory_order_relaxed)) {
        if (auto slot = world.doc_state->try_lock()) got = Clock::now();
      }
      if (!got) break;
      if (waits.size() < waits.capacity()) waits.push_back((*got - asked).count());
      while (Clock::now() - *got < std::chrono::microseconds(1)) {
      }
    }
  };
  auto over_10us = [](const std::vector<int64_t>& ns) {
    return static_cast<double>(std::count_if(ns.begin(), ns.end(), [](int64_t n) { return n > 10'000; }));
  };
  auto us = [](int64_t ns) { return static_cast<double>(ns) / 1e3; };

  Clock::time_point entered, guarded, released;
  materials::commands::set_list_stage_hook_for_testing([&](materials::commands::ListStage stage) {
    const Clock::time_point now = Clock::now();
    switch (stage) {
      case materials::commands::ListStage::Entered:
        entered = now;
        break;
      case materials::commands::ListStage::Guarded:
        guarded = now;
        break;
      case materials::commands::ListStage::Released:
        released = now;
        break;
    }
  });
  std::thread contender(contend);
  std::vector<int64_t> holds, guarded_holds;
  const Clock::time_point start = Clock::now();
  for (auto _ : state) {
    if (world.list() == 0) state.SkipWithError("the list was refused");
    holds.push_back((released - entered).count());
    guarded_holds.push_back((released - guarded).count());
  }
  const Clock::duration listing_time = Clock::now() - start;
  stop.store(true);
  contender.join();
  materials::commands::set_list_stage_hook_for_testing({});
  std::vector<int64_t> busy = std::move(waits);

  // The floor: the same thread alone for as long.
  waits = {};
  waits.reserve(size_t{1} << 22);
  stop.store(false);
  std::thread idle(contend);
  std::this_thread::sleep_for(listing_time);
  stop.store(true);
  idle.join();

  std::sort(busy.begin(), busy.end());
  std::sort(holds.begin(), holds.end());
  std::sort(guarded_holds.begin(), guarded_holds.end());
  auto percentile = [&](double p) {
    return busy.empty() ? 0.0 : us(busy[static_cast<size_t>(p * static_cast<double>(busy.size() - 1))]);
  };
  state.counters["wait_max_us"] = busy.empty() ? 0.0 : us(busy.back());
  state.counters["wait_p999_us"] = percentile(0.999);
  state.counters["wait_p99_us"] = percentile(0.99);
  state.counters["waits"] = static_cast<double>(busy.size());
  state.counters["waits_over_10us"] = over_10us(busy);
  state.counters["idle_wait_max_us"] = waits.empty() ? 0.0 : us(*std::max_element(waits.begin(), waits.end()));
  state.counters["idle_waits_over_10us"] = over_10us(waits);
  state.counters["hold_max_us"] = holds.empty() ? 0.0 : us(holds.back());
  state.counters["hold_p50_us"] = holds.empty() ? 0.0 : us(holds[holds.size() / 2]);
  state.counters["hold_guarded_max_us"] = guarded_holds.empty() ? 0.0 : us(guarded_holds.back());
  state.counters["hold_guarded_p50_us"] = guarded_holds.empty() ? 0.0 : us(guarded_holds[guarded_holds.size() / 2]);
}
BENCHMARK(BM_ListDocStateContention)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BareOpenReadClose(benchmark::State& state) {
  World& world = materials_world();
  for (auto _ : state) {
    size_t total = 0;
    const auto names = platform::list_folder(world.folder);
    for (const std::string& name : *names) {
      auto text = platform::read_regular_file(world.folder + "/" + name);
      if (text) total += text->size();
    }
    benchmark::DoNotOptimize(total);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * world.bytes));
}
BENCHMARK(BM_BareOpenReadClose)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ListMaterialFiles(benchmark::State& state) {
  World& world = materials_world();
  double cpu = 0;
  for (auto _ : state) {
    const double before = process_cpu_ms();
    auto records = materials::list_material_files(world.folder);
    if (records.size() != 5000) state.SkipWithError("records went missing");
    benchmark::DoNotOptimize(records);
    cpu += process_cpu_ms() - before;
  }
  state.counters["process_cpu_ms"] = cpu / static_cast<double>(state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * world.bytes));
}
BENCHMARK(BM_ListMaterialFiles)->Unit(benchmark::kMillisecond)->UseRealTime();

// The listing as it was first built, on the calling thread alone: each entry read and parsed in
// turn (the store's own steps, for the figure beside the threaded listing).
void BM_ListMaterialFilesOneThread(benchmark::State& state) {
  World& world = materials_world();
  for (auto _ : state) {
    std::vector<materials::MaterialFile> records;
    const auto names = platform::list_folder(world.folder);
    for (const std::string& name : *names) {
      auto extension = base::file_extension(name);
      if (!extension || *extension != "json") continue;
      auto text = platform::read_regular_file(world.folder + "/" + name);
      if (!text || !base::is_valid_utf8(*text)) continue;
      auto record = materials::parse_material_file_general(*text);
      if (record && record->id == base::file_stem(name)) records.push_back(std::move(*record));
    }
    if (records.size() != 5000) state.SkipWithError("records went missing");
    benchmark::DoNotOptimize(records);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * world.bytes));
}
BENCHMARK(BM_ListMaterialFilesOneThread)->Unit(benchmark::kMillisecond)->UseRealTime();

// The parse alone of the 5,000 record texts in memory: the general reader, and the quick pass
// that the store tries first.
void parse_case(benchmark::State& state, bool quick) {
  World& world = materials_world();
  static const std::vector<std::string> texts = [&world] {
    std::vector<std::string> out;
    const auto names = platform::list_folder(world.folder);
    for (const std::string& name : *names) out.push_back(*platform::read_regular_file(world.folder + "/" + name));
    return out;
  }();
  for (auto _ : state) {
    size_t read = 0;
    for (const std::string& text : texts) {
      read += quick ? materials::scan_material_file(text).has_value()
                    : materials::parse_material_file_general(text).has_value();
    }
    if (read != texts.size()) state.SkipWithError("a record did not read");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * world.bytes));
}
void BM_ParseGeneral(benchmark::State& state) { parse_case(state, false); }
BENCHMARK(BM_ParseGeneral)->Unit(benchmark::kMillisecond)->UseRealTime();
void BM_ParseQuick(benchmark::State& state) { parse_case(state, true); }
BENCHMARK(BM_ParseQuick)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ListBesideDiscussions(benchmark::State& state) { list_case(state, discussions_world()); }
BENCHMARK(BM_ListBesideDiscussions)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
