// The API engine's stream path on recorded provider streams: the event reader alone, and the
// reader with each protocol's handler printing its lines to the null device.
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include <benchmark/benchmark.h>

#include "engines/anthropic_turn.h"
#include "engines/engine_output.h"
#include "engines/event_stream.h"
#include "engines/openai_turn.h"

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
    auto r = read_event_stream(memory_reader(body, at), clock, none,
                               [&](std::string_view data) { events += data.size() > 0; });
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
                               [&](std::string_view data) { handle_openai_chunk(chat, data); });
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
    MessagesPassState pass(clock, sink);
    auto r = read_event_stream(memory_reader(body, at), clock, sink,
                               [&](std::string_view data) { handle_anthropic_event(pass, data); });
    if (!r || pass.blocks.size() != 1) state.SkipWithError("the stream was not read");
  }
  ::close(null_fd);
  state.SetItemsProcessed(state.iterations() * deltas);
}
BENCHMARK(BM_AnthropicDeltasPrinted)->Arg(100'000)->Arg(400'000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace scrivlane::engines

BENCHMARK_MAIN();
