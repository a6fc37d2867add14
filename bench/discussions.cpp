// Benchmarks of reading discussions, on a document with 1,000 records of about 200 KB each (100
// turns of Chinese text):
//   - the list after its guards, files in the page cache: at most 400 ms, each scan worker holding
//     one record at a time (BM_List); the same scan on one thread and on the list's workers, for
//     comparison (BM_ScanSummaries/1, /8);
//   - reading one discussion from its file: at most 3 ms (BM_GetFromFile);
//   - reading one from the memory of its running engine: at most 0.5 ms (BM_GetFromMemory);
//   - sending a turn to the running engine of a record of 1 MB and of 5 MB (a child that discards
//     its input), the turn then recorded and the record saved (BM_SendTurn), beside the bare
//     durable save of the same bytes (BM_BareSave: write, fsync, rename): the send's own work is
//     the difference, at most 6 ms at 5 MB.
// Wall time is the measure (UseRealTime); processor time is reported beside it.
#include <signal.h>
#include <stdlib.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "discussions/commands/get_discussion.h"
#include "discussions/commands/list_discussions.h"
#include "discussions/commands/send_turn.h"
#include "discussions/discussion_scan.h"
#include "discussions/discussion_store.h"
#include "discussions/engine_ownership.h"
#include "engines/discuss_state.h"
#include "engines/discussion_persistence.h"
#include "engines/live_discussion.h"
#include "files/durable_write.h"
#include "platform/child_process.h"

namespace {

using namespace scrivlane;
using discussions::record::DiscussionFile;

constexpr int kRecords = 1000;
constexpr int kTurns = 100;

// Appends whole words until the text holds at least 2000 bytes, so the length is counted in UTF-8
// bytes, not characters, and passes 2000 by less than one word. The step of 13 shares no factor
// with the 20 words, so 20 appends use each word once. Seed 1 starts at index 7, then 0, then 13.
// Seeds that differ by 20 give the same text, and a negative seed would index before the table.
std::string chinese_turn(int seed) {
  static const char* const kWords[] = {"春天",   "的",   "风",   "吹过", "山谷", "，",    "河水",
                                       "静静地", "流向", "远方", "。",   "他",   "想起",  "童年",
                                       "时",     "那些", "故事", "和",   "笑声", "“引用”"};
  std::string text;
  for (int i = 0; text.size() < 2000; ++i) text += kWords[(seed * 7 + i * 13) % 20];
  return text;
}

// The same n always gives the same record, which lets a benchmark rebuild in memory what the
// library wrote to disk. With 100 turns of about 2000 bytes, the text comes to about 200 KB.
DiscussionFile make_record(int n) {
  DiscussionFile file{.id = "discussion-" + std::to_string(n),
                      .anchor = "01HZZZZZZZZZZZZZZZZZZZZZ0A",
                      .anchor_title = "第一章",
                      .mode = "chat",
                      .state = "open"};
  file.created_at = "2026-01-01T00:00:00Z";
  // The day runs from 10 to 29, so it always has two digits and stays within January: n = 7 gives
  // 2026-01-17. Records whose n differs by 20 share a timestamp.
  file.updated_at = "2026-01-" + std::to_string(10 + n % 20) + "T00:00:00Z";
  for (int t = 0; t < kTurns; ++t) {
    file.turns.push_back({.role = t % 2 ? "assistant" : "user", .text = chinese_turn(n + t), .ts = file.created_at});
  }
  file.sources = {{.title = "来源", .url = "https://example.com/" + std::to_string(n)}};
  return file;
}

struct Library {
  Library() {
    std::string pattern = (std::filesystem::temp_directory_path() / "scrivlane-bench-discussions-XXXXXX").string();
    // mkdtemp replaces the X's inside the buffer it is given, so the pattern has to be a writable
    // string of its own.
    root = ::mkdtemp(pattern.data());
    document = root + "/Book.md";
    folder = *discussions::discussions_dir(document);
    std::filesystem::create_directories(folder);
    for (int n = 0; n < kRecords; ++n) {
      const DiscussionFile file = make_record(n);
      // The sum of the serialized sizes is what one full pass over the folder reads; the list and
      // scan benchmarks base their byte rate on it.
      bytes += file.serialize().size();
      (void)engines::write_discussion_file(discussions::discussion_file_path(folder, file.id), file.serialize());
    }
  }
  ~Library() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
  }
  std::string root, document, folder;
  size_t bytes = 0;
};

Library& library() {
  // Built on the first call and shared by the benchmarks after it, so the 1,000 files are written
  // once, even though the library calls a benchmark function repeatedly while it settles the
  // iteration count. It is removed at process exit; the benchmarks using it must leave its files
  // as they are.
  static Library lib;
  return lib;
}

// Takes the bytes of one iteration, not a total, and multiplies them by the iterations run.
void report(benchmark::State& state, size_t bytes) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

void BM_List(benchmark::State& state) {
  Library& lib = library();
  // Left empty, so no listed discussion has a running engine.
  engines::EngineRegistry registry;
  for (auto _ : state) {
    auto reply = discussions::commands::list_discussions_reply(registry, lib.document, 1);
    if (!reply) state.SkipWithError("the list failed");
    benchmark::DoNotOptimize(reply);
  }
  report(state, lib.bytes);
}
// Process time counts the scan's worker threads too; the default would count only the thread that
// runs the loop.
BENCHMARK(BM_List)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

void BM_ScanSummaries(benchmark::State& state) {
  Library& lib = library();
  for (auto _ : state) {
    std::mutex mutex;
    std::vector<discussions::DiscussionSummary> summaries;
    discussions::scan_discussion_files(
        lib.document, {},
        [&](size_t, DiscussionFile&& file) {
          auto summary = discussions::DiscussionSummary::from_file(file, false);
          std::lock_guard lock(mutex);
          summaries.push_back(std::move(summary));
        },
        static_cast<unsigned>(state.range(0)));
    if (summaries.size() != kRecords) state.SkipWithError("records missing");
  }
  report(state, lib.bytes);
}
BENCHMARK(BM_ScanSummaries)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

// The engines below are created with this pane's origin and the requests are made with the same
// pane, so both sides name the same client.
const discussions::PaneKey kPane{"run-1", 1, 1};

void BM_GetFromFile(benchmark::State& state) {
  Library& lib = library();
  // No engine is registered here, so the discussion has to come from its file.
  engines::DiscussState discuss;
  for (auto _ : state) {
    auto reply = discussions::commands::get_discussion_reply(discuss, "discussion-7", lib.document, kPane);
    if (!reply) state.SkipWithError(reply.error().code.c_str());
    benchmark::DoNotOptimize(reply);
  }
}
BENCHMARK(BM_GetFromFile)->Unit(benchmark::kMicrosecond)->UseRealTime()->MeasureProcessCPUTime();

void BM_GetFromMemory(benchmark::State& state) {
  Library& lib = library();
  engines::DiscussState discuss;
  // The same content as the library's discussion-7, which BM_GetFromFile reads, so the two results
  // differ by where the record comes from and not by its size.
  const DiscussionFile file = make_record(7);
  auto live = std::make_shared<engines::LiveDiscussion>(discussions::discussion_file_path(lib.folder, file.id),
                                                        lib.document, file);
  auto engine = std::make_shared<engines::EngineProcess>(live, 1, discussions::origin_of(kPane));
  {
    // The scope gives the registry lock back before the loop, whose calls receive the same state.
    auto map = discuss.registry.lock();
    engines::EngineRegistry::insert(*map, file.id, engine);
  }
  for (auto _ : state) {
    auto reply = discussions::commands::get_discussion_reply(discuss, file.id, lib.document, kPane);
    if (!reply) state.SkipWithError(reply.error().code.c_str());
    benchmark::DoNotOptimize(reply);
  }
}
BENCHMARK(BM_GetFromMemory)->Unit(benchmark::kMicrosecond)->UseRealTime()->MeasureProcessCPUTime();

// A record of about `megabytes` MB with a running engine whose child discards its input.
struct LiveRecord {
  explicit LiveRecord(int megabytes) {
    std::string pattern = (std::filesystem::temp_directory_path() / "scrivlane-bench-send-XXXXXX").string();
    root = ::mkdtemp(pattern.data());
    document = root + "/Book.md";
    folder = *discussions::discussions_dir(document);
    std::filesystem::create_directories(folder);
    DiscussionFile file = make_record(1);
    file.turns.clear();
    // The shift binds tighter than the comparison, so the limit is megabytes times 1,048,576. Each
    // turn counts as 2000 bytes, its minimum: 1 MB stops at 525 turns, 5 MB at 2622. The JSON
    // around the texts comes on top.
    for (int t = 0; file.turns.size() * 2000 < static_cast<size_t>(megabytes) << 20; ++t) {
      file.turns.push_back({.role = t % 2 ? "assistant" : "user", .text = chinese_turn(t), .ts = file.created_at});
    }
    bytes = file.serialize();
    path = discussions::discussion_file_path(folder, file.id);
    (void)engines::write_discussion_file(path, bytes);
    auto live = std::make_shared<engines::LiveDiscussion>(path, document, file);
    platform::ChildLaunch launch;
    launch.program = "/bin/sh";
    // With exec, cat takes the shell's place, so the process that is killed later is the one
    // reading the pipe. Because it keeps draining its input, a send does not block on a full pipe
    // for good.
    launch.args = {"-c", "exec cat > /dev/null"};
    launch.stdin_mode = platform::ChildStream::Pipe;
    auto child = platform::ChildProcess::spawn(launch);
    engine = std::make_shared<engines::EngineProcess>(live, 1, discussions::origin_of(kPane), std::move(*child));
    {
      // The pipe's write end moves from the child into the engine's input, under the process lock,
      // before the engine is registered and can be found.
      auto process = engine->process_lock.lock();
      process->input = engines::EngineInput(process->child->release_stdin());
    }
    auto map = discuss.registry.lock();
    engines::EngineRegistry::insert(*map, file.id, engine);
    // Repeats the client run and sequence of kPane and the id under which the engine was
    // registered, so the send addresses this engine.
    payload = {1, {kPane.client_run, kPane.sequence}, file.id, "Why?"};
  }
  ~LiveRecord() {
    {
      // The child is stopped first and the lock released, then the folder that holds its record is
      // removed.
      auto process = engine->process_lock.lock();
      engine->kill(*process);
    }
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
  }
  std::string root, document, folder, path, bytes;
  engines::DiscussState discuss;
  std::shared_ptr<engines::EngineProcess> engine;
  discussions::commands::SendTurnPayload payload;
};

void BM_SendTurn(benchmark::State& state) {
  ::signal(SIGPIPE, SIG_IGN);
  // Built once per run, before the timed loop, so creating the record and starting the child are
  // not measured. The iterations all send to this one engine.
  LiveRecord record(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    std::string reply = discussions::commands::send_turn_reply(record.discuss, record.payload, kPane);
    // Comparing the whole reply catches both a turn that was not delivered and a save that failed
    // after delivery. The reply itself becomes the error message.
    if (reply != R"({"delivery":"sent","persistError":null})") state.SkipWithError(reply.c_str());
  }
  // Uses the record's size before the first send; turns added during the run are not counted.
  report(state, record.bytes.size());
}
BENCHMARK(BM_SendTurn)->Arg(1)->Arg(5)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

void BM_BareSave(benchmark::State& state) {
  LiveRecord record(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    // The temporary name lies beside the target, hence on the same file system, as a rename
    // requires. Each iteration writes the bytes serialized at construction, so the size stays
    // constant.
    if (!files::write_file_durably(record.path, record.path + ".tmp~", record.bytes)) state.SkipWithError("save");
  }
  report(state, record.bytes.size());
}
BENCHMARK(BM_BareSave)->Arg(1)->Arg(5)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

}  // namespace

BENCHMARK_MAIN();
