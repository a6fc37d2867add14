// Engine output in process, which makes no system call per line: 100,000 recorded Claude lines
// (mostly text deltas, with thinking counts, tool uses and a result every 1,000 lines) through
// handle_stream_line and emit_discussion_event into an emitter that discards; 100,000 Codex
// notifications through translate_codex_message; and extract_source_urls on 400 KB answers made
// to defeat a search per candidate ("[" without "]", "[a](" without ")", "http://" repeated),
// beside the search-per-candidate form of the link passes on the same answers, for comparison.
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <benchmark/benchmark.h>

#include "engines/codex_lines.h"
#include "engines/discussion_events.h"
#include "engines/live_discussion.h"
#include "engines/research_sources.h"
#include "engines/stream_lines.h"
#include "platform/testing/temp_dir.h"

namespace scrivlane::engines {
namespace {

// Times readers of engine output and a link search on text built before each timed loop, so its
// making is not in the figure. The Claude benchmark sends each line through one of two readers and
// passes what comes out to the emitter below. The Codex and link benchmarks only add up result
// sizes, and handing the sum to DoNotOptimize keeps the calls from being dropped. Discussion and
// turn state is made anew in each iteration; the input is shared by all of them.
class DiscardingEmitter final : public ipc::EventEmitter {
 public:
  base::Result<void> emit(std::string_view, std::string payload) override {
    // Only the size is kept and the payload dies on return, so memory does not grow with the
    // number of events.
    bytes += payload.size();
    return {};
  }
  size_t bytes = 0;
};

std::vector<std::string> claude_lines(int count) {
  std::vector<std::string> lines;
  lines.reserve(count);
  lines.push_back(
      R"({"type":"system","subtype":"init","session_id":"5f0c8e2a-1b7d-4c1e-9a65-3e2f0b8d7c41","model":"sonnet"})");
  for (int i = 1; i < count; ++i) {
    if (i % 1000 == 999) {
      lines.push_back(R"({"type":"result","subtype":"success","is_error":false,"duration_ms":12000,"result":"..."})");
    } else if (i % 1000 == 998) {
      lines.push_back(
          R"({"type":"assistant","message":{"id":"msg_1","role":"assistant","content":[{"type":"text","text":"A paragraph of the answer with [a source](https://example.org/paper) in it."}]}})");
    } else if (i % 100 == 50) {
      lines.push_back(
          R"({"type":"assistant","message":{"id":"msg_1","role":"assistant","content":[{"type":"tool_use","id":"toolu_1","name":"WebSearch","input":{"query":"essay structure claims"}}]}})");
    } else if (i % 100 == 20) {
      lines.push_back(R"({"type":"system","subtype":"thinking_tokens","estimated_tokens":1536})");
    } else {
      lines.push_back(
          R"({"type":"stream_event","event":{"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"word )" +
          std::to_string(i % 97) + R"( and more "}},"session_id":"5f0c8e2a","parent_tool_use_id":null})");
    }
  }
  return lines;
}

// Argument 0: every line parsed into a tree and every event written from its object (the road
// before the fast reading); 1: the turn runner's road (text deltas read and written directly).
void BM_ClaudeLinesToEvents(benchmark::State& state) {
  platform::testing::TempDir dir;
  const std::vector<std::string> lines = claude_lines(100'000);
  DiscardingEmitter emitter;
  const V2OriginWire origin{"01JH0000000000000000000000", 1, 1};
  const bool direct = state.range(0) == 1;
  for (auto _ : state) {
    // A new record, live discussion and answer for each iteration: text or state left by one pass
    // over the lines would otherwise weigh on the next.
    discussions::record::DiscussionFile record;
    record.id = "01JH0000000000000000000001";
    record.anchor = "A";
    record.mode = "chat";
    record.state = "open";
    LiveDiscussion live(dir / "Book.rv/discussions/bench.json", dir / "Book.md", record);
    std::string answer;
    for (const std::string& line : lines) {
      if (!direct) {
        // A line that yields no event emits nothing.
        if (auto event = testing::handle_stream_line_parsed(live, 1, line, answer))
          emit_discussion_event(emitter, std::move(*event), origin);
        continue;
      }
      StreamLineEvent event = read_stream_line(live, 1, line, answer);
      // get_if gives null when the variant holds another alternative, so a line that is neither a
      // delta nor an object falls through both tests and emits nothing. Both pointers look into
      // the event, which lives until the end of this turn of the loop.
      if (auto* delta = std::get_if<TextDeltaEvent>(&event)) {
        emit_delta_event(emitter, *delta, origin);
      } else if (auto* object = std::get_if<base::Json>(&event)) {
        emit_discussion_event(emitter, std::move(*object), origin);
      }
    }
  }
  state.SetLabel(direct ? "fast reading" : "full parse");
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(lines.size()));
}
BENCHMARK(BM_ClaudeLinesToEvents)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

std::vector<std::string> codex_messages(int count) {
  std::vector<std::string> messages;
  messages.reserve(count);
  // Each 1,000 messages form one turn: started at 0, the whole answer at 998, completed at 999,
  // with ten web searches and 987 deltas between. Message 1998 belongs to "turn-1" and carries the
  // item "msg-1998".
  for (int i = 0; i < count; ++i) {
    const std::string turn = "turn-" + std::to_string(i / 1000);
    if (i % 1000 == 0) {
      messages.push_back(R"({"method":"turn/started","params":{"threadId":"thread-1","turn":{"id":")" + turn +
                         R"(","items":[],"status":"inProgress"}}})");
    } else if (i % 1000 == 999) {
      messages.push_back(R"({"method":"turn/completed","params":{"threadId":"thread-1","turn":{"id":")" + turn +
                         R"(","items":[],"status":"completed"}}})");
    } else if (i % 1000 == 998) {
      messages.push_back(R"({"method":"item/completed","params":{"threadId":"thread-1","turnId":")" + turn +
                         R"(","item":{"type":"agentMessage","id":"msg-)" + std::to_string(i) +
                         R"(","text":"The whole answer of the turn."}}})");
    } else if (i % 100 == 50) {
      messages.push_back(R"({"method":"item/started","params":{"threadId":"thread-1","turnId":")" + turn +
                         R"(","item":{"type":"webSearch","id":"ws","query":"essay structure"}}})");
    } else {
      messages.push_back(R"({"method":"item/agentMessage/delta","params":{"threadId":"thread-1","turnId":")" + turn +
                         R"(","itemId":"msg","delta":"word )" + std::to_string(i % 97) + R"( "}})");
    }
  }
  return messages;
}

void BM_CodexTranslation(benchmark::State& state) {
  std::vector<CodexItem> messages;
  // The strings are moved into the items before timing starts; the loop then reads the items as
  // const, so each iteration translates the same input.
  for (std::string& m : codex_messages(100'000)) messages.emplace_back(std::move(m));
  size_t lines = 0;
  for (auto _ : state) {
    // The thread id is the one every generated message carries; the turn state starts afresh for
    // each pass.
    CodexTurnState turn("thread-1");
    for (const CodexItem& message : messages) lines += translate_codex_message(turn, message).size();
  }
  benchmark::DoNotOptimize(lines);
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(messages.size()));
}
BENCHMARK(BM_CodexTranslation)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

// The same notifications through the full parse alone, the translation before the fast reading.
void BM_CodexTranslationFullParse(benchmark::State& state) {
  std::vector<std::string> messages = codex_messages(100'000);
  size_t lines = 0;
  for (auto _ : state) {
    CodexTurnState turn("thread-1");
    for (const std::string& message : messages) lines += translate_codex_message_parsed(turn, message).size();
  }
  benchmark::DoNotOptimize(lines);
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(messages.size()));
}
BENCHMARK(BM_CodexTranslationFullParse)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

std::string repeated(std::string_view piece, size_t bytes) {
  std::string text;
  while (text.size() < bytes) text += piece;
  return text;
}

// Indexed by argument 0. In the search-per-candidate form each one makes a different search run to
// the end of the text: the one for "]", the one for ")" and the one for the end of an address.
const char* const kHostile[] = {"[", "[a](", "http://"};

void BM_ExtractSourceUrls(benchmark::State& state) {
  const std::string text = repeated(kHostile[state.range(0)], static_cast<size_t>(state.range(1)));
  size_t found = 0;
  for (auto _ : state) found += extract_source_urls(text).size();
  benchmark::DoNotOptimize(found);
  state.SetLabel(std::string(kHostile[state.range(0)]) + " repeated");
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
// Two sizes a factor of ten apart show the growth: about ten times the time if the work is linear,
// about a hundred times if it is quadratic.
BENCHMARK(BM_ExtractSourceUrls)
    ->ArgsProduct({{0, 1, 2}, {40'000, 400'000}})
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

// The link passes as first written: every candidate searches the text on from its own start.
size_t search_per_candidate(std::string_view text) {
  size_t found = 0;
  size_t from = 0;
  while (true) {
    size_t open = text.find('[', from);
    if (open == std::string_view::npos) break;
    size_t close = text.find(']', open + 1);
    // Going on to the next "[" instead of stopping is what makes this form quadratic: on 40,000
    // "[" the searches read 39,999 + 39,998 + ... bytes, about 800 million.
    if (close == std::string_view::npos) {
      from = open + 1;
      continue;
    }
    if (close + 1 >= text.size() || text[close + 1] != '(') {
      from = close + 1;
      continue;
    }
    // When "(" is the last byte, the search starts at the text's size and finds nothing. On "[a]("
    // repeated, each of the 10,000 candidates reads to the end here.
    size_t end = text.find(')', close + 2);
    if (end != std::string_view::npos) ++found;
    // Resumes at the "(", not after the ")", so a "[" inside the address is a candidate too.
    from = close + 1;
  }
  for (std::string_view scheme : {std::string_view("http://"), std::string_view("https://")}) {
    for (size_t start = text.find(scheme); start != std::string_view::npos; start = text.find(scheme, start + 1)) {
      size_t stop = text.find_first_of(" \t\n\r<>\"')]}", start);
      if (stop == std::string_view::npos) stop = text.size();
      if (stop - start >= 9) ++found;
    }
  }
  return found;
}

void BM_SearchPerCandidate(benchmark::State& state) {
  const std::string text = repeated(kHostile[state.range(0)], static_cast<size_t>(state.range(1)));
  size_t found = 0;
  for (auto _ : state) found += search_per_candidate(text);
  benchmark::DoNotOptimize(found);
  state.SetLabel(std::string(kHostile[state.range(0)]) + " repeated");
}
// 40 KB only: at 400 KB each case takes seconds (the work grows with the square of the size).
BENCHMARK(BM_SearchPerCandidate)
    ->ArgsProduct({{0, 1, 2}, {40'000}})
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

}  // namespace
}  // namespace scrivlane::engines

BENCHMARK_MAIN();
