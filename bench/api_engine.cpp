// The API engine's stream path on recorded provider streams: the event reader alone, and the
// reader with each protocol's handler printing its lines to the null device. Then the engine
// child itself against a loopback provider that streams thinking and text without end: the turn
// must fail at the answer bound, and the child's peak resident size is reported (budget 200 MB).
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include <benchmark/benchmark.h>

#include "engines/anthropic_turn.h"
#include "engines/engine_config.h"
#include "engines/engine_output.h"
#include "engines/event_stream.h"
#include "engines/openai_turn.h"
#include "platform/child_process.h"
#include "platform/testing/loopback_http_server.h"

namespace scrivlane::engines {
namespace {

std::string openai_stream(int chunks) {
  std::string body;
  for (int i = 0; i < chunks; ++i) {
    body +=
        R"(data: {"id":"chatcmpl-1","object":"chat.completion.chunk","created":1,"model":"m","choices":[{"index":0,"delta":{"content":"word )" +
        std::to_string(i % 100) + R"("},"finish_reason":null}]})" + "\n\n";
  }
  body += "data: [DONE]\n\n";
  return body;
}

std::string anthropic_stream(int deltas) {
  std::string body =
      "event: content_block_start\ndata: "
      "{\"type\":\"content_block_start\",\"index\":0,\"content_block\":{\"type\":\"text\",\"text\":\"\"}}\n\n";
  for (int i = 0; i < deltas; ++i) {
    body +=
        "event: content_block_delta\ndata: "
        "{\"type\":\"content_block_delta\",\"index\":0,\"delta\":{\"type\":\"text_delta\",\"text\":\"word " +
        std::to_string(i % 100) + "\"}}\n\n";
  }
  return body;
}

BodyReader memory_reader(const std::string& body, size_t& at) {
  return [&body, &at](char* buffer, size_t capacity) -> TurnResult<size_t> {
    size_t n = std::min(capacity, body.size() - at);
    std::memcpy(buffer, body.data() + at, n);
    at += n;
    return n;
  };
}

void BM_ReadEventStream(benchmark::State& state) {
  const std::string body = openai_stream(100'000);
  LineSink none([](const base::Json&) {});
  size_t events = 0;
  for (auto _ : state) {
    size_t at = 0;
    OutputClock clock;
    auto r = read_event_stream(memory_reader(body, at), clock, none, [&](std::string_view data) -> TurnResult<void> {
      events += data.size() > 0;
      return {};
    });
    if (!r) state.SkipWithError("the reader failed");
  }
  benchmark::DoNotOptimize(events);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_ReadEventStream)->Unit(benchmark::kMillisecond);

void BM_OpenAiChunksPrinted(benchmark::State& state) {
  const std::string body = openai_stream(100'000);
  int null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  LineSink sink([null_fd](const base::Json& v) { print_json_line(v, null_fd); });
  for (auto _ : state) {
    size_t at = 0;
    ChatStreamState chat{.clock = OutputClock(), .sink = sink};
    auto r = read_event_stream(memory_reader(body, at), chat.clock, sink,
                               [&](std::string_view data) { return handle_openai_chunk(chat, data); });
    if (!r || !chat.finish) state.SkipWithError("the stream did not finish");
  }
  ::close(null_fd);
  state.SetItemsProcessed(state.iterations() * 100'000);
}
BENCHMARK(BM_OpenAiChunksPrinted)->Unit(benchmark::kMillisecond);

// Deltas into one block: the block's text grows in place, so 400,000 deltas cost about four
// times 100,000.
void BM_AnthropicDeltasPrinted(benchmark::State& state) {
  const int deltas = static_cast<int>(state.range(0));
  const std::string body = anthropic_stream(deltas);
  int null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  LineSink sink([null_fd](const base::Json& v) { print_json_line(v, null_fd); });
  for (auto _ : state) {
    size_t at = 0;
    OutputClock clock;
    AnswerText answer;
    MessagesPassState pass(clock, sink, answer);
    auto r = read_event_stream(memory_reader(body, at), clock, sink,
                               [&](std::string_view data) { return handle_anthropic_event(pass, data); });
    if (!r || pass.blocks.size() != 1) state.SkipWithError("the stream was not read");
  }
  ::close(null_fd);
  state.SetItemsProcessed(state.iterations() * deltas);
}
BENCHMARK(BM_AnthropicDeltasPrinted)->Arg(100'000)->Arg(400'000)->Unit(benchmark::kMillisecond);

#ifdef SCRIVLANE_BINARY

// A kB figure of /proc/PID/status ("VmHWM", "VmRSS"), 0 when it cannot be read.
double status_kb(pid_t pid, std::string_view name) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with(name) && line.size() > name.size() && line[name.size()] == ':')
      return std::strtod(line.c_str() + name.size() + 1, nullptr);
  }
  return 0;
}

// The processor time of a running process in seconds (user and system), from /proc/PID/stat.
double cpu_seconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  size_t close = stat.rfind(')');
  if (close == std::string::npos) return 0;
  unsigned long utime = 0, stime = 0;
  // After the name: state, then fields 4 to 13, then utime and stime.
  if (std::sscanf(stat.c_str() + close + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &utime, &stime) != 2)
    return 0;
  return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

platform::testing::ScriptedAnswer endless_answer() {
  auto event = [](const base::Json& e) { return "event: e\ndata: " + compact_json(e) + "\n\n"; };
  const std::string piece(16 << 10, 'w');
  platform::testing::ScriptedAnswer a;
  a.framing = platform::testing::ScriptedAnswer::Framing::Chunked;
  a.pieces = {
      {event({{"type", "content_block_start"}, {"index", 0}, {"content_block", {{"type", "thinking"}}}}), {}},
      {event({{"type", "content_block_start"}, {"index", 1}, {"content_block", {{"type", "text"}}}}), {}},
      {event({{"type", "content_block_delta"},
              {"index", 0},
              {"delta", {{"type", "thinking_delta"}, {"thinking", piece}}}}),
       {}},
      {event({{"type", "content_block_delta"}, {"index", 1}, {"delta", {{"type", "text_delta"}, {"text", piece}}}}),
       {}},
  };
  a.repeat_from = 2;
  return a;
}

// One turn of the child against the endless stream: from the user line to the error result. The
// environment variable SCRIVLANE_ENGINE_BINARY names another build of the program to compare with;
// a child that gives no result within 20 seconds is measured then and killed (an engine without
// the bound never ends the turn).
void BM_ChildUnderEndlessStream(benchmark::State& state) {
  const char* other = std::getenv("SCRIVLANE_ENGINE_BINARY");
  const std::string program = other != nullptr && *other != '\0' ? other : SCRIVLANE_BINARY;
  platform::testing::LoopbackHttpServer server;
  server.add(endless_answer());
  EngineConfig config{
      .protocol = EngineProtocol::Anthropic, .base_url = server.base_url(), .api_key = "k", .model = "m"};
  std::string failure;
  double peak_kb = 0;
  double cpu = 0;
  size_t printed = 0;
  for (auto _ : state) {
    auto child = platform::ChildProcess::spawn(platform::ChildLaunch{.program = program,
                                                                     .args = {"--rv-api-engine"},
                                                                     .stdin_mode = platform::ChildStream::Pipe,
                                                                     .stdout_mode = platform::ChildStream::Pipe,
                                                                     .stderr_mode = platform::ChildStream::Null});
    if (!child) {
      state.SkipWithError("the engine did not start");
      return;
    }
    const auto start = std::chrono::steady_clock::now();
    const std::string input =
        engine_config_line(config) + "\n{\"message\":{\"content\":\"go\",\"role\":\"user\"},\"type\":\"user\"}\n";
    if (!platform::write_all(child->stdin_fd(), input)) {
      state.SkipWithError("the input was not written");
      return;
    }
    // Every line is read, so the child never waits on its output; the last is the result.
    std::string buffer;
    std::string last;
    char chunk[65536];
    const auto give_up = start + std::chrono::seconds(20);
    while (true) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(give_up - std::chrono::steady_clock::now());
      pollfd out{child->stdout_fd(), POLLIN, 0};
      if (left.count() <= 0 || ::poll(&out, 1, static_cast<int>(left.count())) == 0) break;
      ssize_t n = ::read(child->stdout_fd(), chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      printed += static_cast<size_t>(n);
      buffer.append(chunk, static_cast<size_t>(n));
      size_t nl;
      bool done = false;
      while ((nl = buffer.find('\n')) != std::string::npos) {
        last = buffer.substr(0, std::min<size_t>(nl, 4096));
        buffer.erase(0, nl + 1);
        done = done || last.find("\"type\":\"result\"") != std::string::npos;
      }
      if (done) break;
    }
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    state.SetIterationTime(took.count());
    peak_kb = status_kb(child->pid(), "VmHWM");
    cpu = cpu_seconds(child->pid());
    failure = last;
    child->kill();
    child->close_stdin();
    (void)child->wait();
  }
  const bool bounded = failure.find("The connection dropped: answer larger than 64 MiB") != std::string::npos;
  // Another build is only measured; this one must fail the turn at the bound.
  if (!bounded && other == nullptr) state.SkipWithError("the turn did not fail at the bound");
  state.counters["failed_at_bound"] = bounded ? 1 : 0;
  state.counters["child_peak_rss_mb"] = peak_kb / 1024;
  state.counters["child_cpu_s"] = cpu;
  state.counters["printed_mb"] = static_cast<double>(printed) / (1 << 20);
}
BENCHMARK(BM_ChildUnderEndlessStream)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

#endif

}  // namespace
}  // namespace scrivlane::engines

BENCHMARK_MAIN();
