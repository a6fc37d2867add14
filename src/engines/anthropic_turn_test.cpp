/*
 * Runs whole turns against a loopback HTTP server that plays back scripted event streams, and
 * checks the requests sent, the lines printed and the messages kept. Small builders make the
 * events, `stream` turns them into one scripted answer, and Engine joins server, state and line
 * sink. The answers for all passes are queued before the turn starts, since a turn goes on to its
 * next pass by itself when the stop reason is pause_turn.
 */
#include "engines/anthropic_turn.h"

#include <gtest/gtest.h>

#include "engines/provider_http_client.h"
#include "platform/testing/loopback_http_server.h"

namespace scrivlane::engines {
namespace {

using platform::testing::LoopbackHttpServer;
using platform::testing::ScriptedAnswer;

// Gives every event its own piece, so piece i carries event i. The event name is always `x`, so
// the engine has to go by the "type" inside the data.
ScriptedAnswer stream(const std::vector<base::Json>& events) {
  ScriptedAnswer a;
  a.headers = {{"Content-Type", "text/event-stream"}};
  for (const base::Json& e : events) a.pieces.push_back({"event: x\ndata: " + compact_json(e) + "\n\n", {}});
  a.framing = ScriptedAnswer::Framing::Chunked;
  return a;
}

base::Json start(uint64_t index, base::Json block) {
  return {{"type", "content_block_start"}, {"index", index}, {"content_block", block}};
}
base::Json delta(uint64_t index, base::Json d) {
  return {{"type", "content_block_delta"}, {"index", index}, {"delta", d}};
}
base::Json text(uint64_t index, std::string t) { return delta(index, {{"type", "text_delta"}, {"text", t}}); }
base::Json stop(uint64_t index) { return {{"type", "content_block_stop"}, {"index", index}}; }
base::Json stop_reason(std::string r) { return {{"type", "message_delta"}, {"delta", {{"stop_reason", r}}}}; }

// The sink captures `this`, so an Engine must stay where it was built and not be copied or moved.
// Members are destroyed in reverse order, so the client in `state` is released before the server
// goes.
struct Engine {
  LoopbackHttpServer server;
  ApiEngineState state;
  std::vector<base::Json> lines;
  LineSink sink{[this](const base::Json& v) { lines.push_back(v); }};

  explicit Engine(std::string model = "claude-x", bool web = false) {
    state.config = {.protocol = EngineProtocol::Anthropic, .base_url = server.base_url(), .model = model, .web = web};
    state.client = *provider_http_client({});
  }
  void turn(std::string_view t) {
    lines.clear();
    send_anthropic_request(state, t, sink);
  }
  // Expects the result line last. Empty means the turn succeeded; otherwise this is the first
  // error text.
  std::string failure() const {
    const base::Json& last = lines.back();
    return last["is_error"].get<bool>() ? last["errors"][0].get<std::string>() : "";
  }
  // The whole answer is printed just before the result line, hence the second line from the end;
  // `at` throws when there are fewer than two lines.
  std::string answer() const { return lines.at(lines.size() - 2)["message"]["content"][0]["text"]; }
  base::Json body(size_t i) const { return base::Json::parse(server.requests().at(i).body); }
};

TEST(AnthropicTurnTest, RequestHeadAndBody) {
  struct Case {
    std::string model;
    bool web;
    std::string search;
  };
  // The newer search tool is expected for the exact model name only: a suffix or a capital letter
  // gets the older one. The last row has no tools, so its empty `search` is not compared.
  const Case cases[] = {{"claude-opus-4-6", true, "web_search_20260209"},
                        {"claude-opus-4-6-x", true, "web_search_20250305"},
                        {"Claude-Opus-4-6", true, "web_search_20250305"},
                        {"claude-opus-4-6", false, ""}};
  for (const Case& c : cases) {
    Engine e(c.model, c.web);
    e.server.add(stream({start(0, {{"type", "text"}, {"text", ""}}), text(0, "ok"), stop(0), stop_reason("end_turn")}));
    e.turn("hi");
    auto request = e.server.requests().at(0);
    EXPECT_EQ(request.target, "/v1/messages");
    EXPECT_EQ(request.header("x-api-key"), "");
    EXPECT_EQ(request.header("anthropic-version"), "2023-06-01");
    base::Json body = e.body(0);
    EXPECT_EQ(body.contains("tools"), c.web);
    if (c.web) {
      EXPECT_EQ(body["tools"][0]["type"], c.search);
      EXPECT_EQ(body["tools"][1]["name"], "web_fetch");
    }
    EXPECT_FALSE(body.contains("output_config"));
    EXPECT_EQ(body["system"], "");
    // 45 is the length of the expected text. It pins a compact body with member names in sorted
    // order and the message content as a list of blocks.
    EXPECT_EQ(request.body.substr(0, 45), R"({"max_tokens":64000,"messages":[{"content":[{)");
  }
}

TEST(AnthropicTurnTest, BlocksRebuiltAndSentBackNeverPrinted) {
  Engine e("claude-x", true);
  base::Json tool = {{"type", "server_tool_use"}, {"name", "web_search"}, {"input", base::Json::object()}};
  // The two partial_json pieces are valid JSON only when joined, as {"query":"cats"}. The citation
  // arrives between two text deltas and must not split the text of block 3.
  e.server.add(stream({
      start(0, {{"type", "thinking"}, {"thinking", ""}}),
      delta(0, {{"type", "thinking_delta"}, {"thinking", "hmm"}}),
      delta(0, {{"type", "signature_delta"}, {"signature", "sig"}}),
      start(2, tool),  // entry 1 never starts
      delta(2, {{"type", "input_json_delta"}, {"partial_json", R"({"query":)"}}),
      delta(2, {{"type", "input_json_delta"}, {"partial_json", R"("cats"})"}}),
      stop(2),
      text(5, "ignored: never started"),
      start(3, {{"type", "text"}}),
      text(3, "Cats "),
      delta(3, {{"type", "citations_delta"}, {"citation", {{"url", "u"}}}}),
      text(3, "purr."),
      stop_reason("pause_turn"),
  }));
  e.server.add(stream({{{"type", "content_block_start"}, {"content_block", {{"type", "text"}}}},  // no index: 0
                       text(0, " Done"),
                       stop_reason("max_tokens")}));
  e.turn("tell me");
  ASSERT_EQ(e.failure(), "");
  // The text runs on across both passes, and the stop reason max_tokens adds a closing note
  // instead of failing the turn.
  EXPECT_EQ(e.answer(), "Cats purr. Done\n\n(The answer reached the length limit and stops here.)");
  // The printed line uses the name WebSearch, while the block sent back below keeps web_search.
  EXPECT_EQ(
      compact_json(e.lines[0]),
      R"({"message":{"content":[{"input":{"query":"cats"},"name":"WebSearch","type":"tool_use"}]},"type":"assistant"})");
  EXPECT_EQ(e.lines.size(), 6u);  // tool use, three deltas, answer, result
  for (const base::Json& l : e.lines) EXPECT_EQ(compact_json(l).find("hmm"), std::string::npos);

  // The second pass sent the first pass's blocks back, without the null entry.
  base::Json second = e.body(1);
  ASSERT_EQ(second["messages"].size(), 2u);
  EXPECT_EQ(compact_json(second["messages"][1]),
            R"({"content":[{"signature":"sig","thinking":"hmm","type":"thinking"},)"
            R"({"input":{"query":"cats"},"name":"web_search","type":"server_tool_use"},)"
            R"({"citations":[{"url":"u"}],"text":"Cats purr.","type":"text"}],"role":"assistant"})");
  EXPECT_EQ(e.state.messages.size(), 3u);
}

TEST(AnthropicTurnTest, FailuresRollBackEveryPass) {
  base::Json t0 = start(0, {{"type", "text"}});
  struct Case {
    std::vector<ScriptedAnswer> answers;
    std::string failure;
  };
  // In the first row the failure text begins with what three passes had answered, "abc", then a
  // blank line and the reason; a refusal without text gives the reason alone. An error event fails
  // the turn even after end_turn, and a stream without a stop reason counts as cut off. Blocks are
  // kept by index, so accepting 10^12 would ask for a list of that length.
  std::vector<Case> cases = {
      {{stream({t0, text(0, "a"), stop_reason("pause_turn")}), stream({t0, text(0, "b"), stop_reason("pause_turn")}),
        stream({t0, text(0, "c"), stop_reason("refusal")})},
       "abc\n\nThe model declined to answer this request."},
      {{stream({stop_reason("refusal")})}, "The model declined to answer this request."},
      {{stream({stop_reason("end_turn"), {{"type", "error"}}})}, "The provider reported an error."},
      {{stream({{{"type", "error"}, {"error", {{"message", "overloaded"}}}}})}, "overloaded"},
      {{stream({t0, text(0, "a")})}, "The connection closed before the answer finished."},
      {{stream({start(1'000'000'000'000, {{"type", "text"}}), stop_reason("end_turn")})},
       "The provider sent an invalid content block index."},
      // After a bad index only an "error" is still taken in, and its text replaces the error.
      {{stream({start(70'000, {{"type", "text"}}),
                t0,
                text(0, "a"),
                {{"type", "error"}, {"error", {{"message", "late"}}}},
                stop_reason("end_turn")})},
       "late"},
  };
  for (Case& c : cases) {
    Engine e;
    for (ScriptedAnswer& a : c.answers) e.server.add(a);
    e.turn("q");
    EXPECT_EQ(e.failure(), c.failure);
    // The user's message goes too, so a failed turn leaves the conversation as it was before.
    EXPECT_TRUE(e.state.messages.empty());
  }
  // The bound itself is accepted.
  Engine edge;
  edge.server.add(stream({start(65'535, {{"type", "text"}}), text(65'535, "x"), stop_reason("end_turn")}));
  edge.turn("q");
  EXPECT_EQ(edge.failure(), "");
}

// A stream that never ends: `first` once, then `repeated` again and again.
ScriptedAnswer endless(std::vector<base::Json> first, const base::Json& repeated) {
  first.push_back(repeated);
  ScriptedAnswer a = stream(first);
  // The index of the repeated event: when `first` came with one event, its size is now 2 and
  // playback returns to piece 1.
  a.repeat_from = first.size() - 1;
  return a;
}

// With the bound lowered to 1 MiB (the engine's own is 64 MiB, which the end-to-end test streams).
TEST(AnthropicTurnTest, WhatATurnHoldsIsBounded) {
  const std::string mib(64 << 10, 'x');  // a sixteenth of the bound
  struct Case {
    std::string what;
    ScriptedAnswer answer;
  };
  const Case cases[] = {
      {"text", endless({start(0, {{"type", "text"}})}, text(0, mib))},
      {"thinking",
       endless({start(0, {{"type", "thinking"}})}, delta(0, {{"type", "thinking_delta"}, {"thinking", mib}}))},
      {"signature",
       endless({start(0, {{"type", "thinking"}})}, delta(0, {{"type", "signature_delta"}, {"signature", mib}}))},
      {"citations", endless({start(0, {{"type", "text"}})},
                            delta(0, {{"type", "citations_delta"}, {"citation", {{"cited_text", mib}}}}))},
      {"tool input", endless({start(0, {{"type", "server_tool_use"}, {"name", "web_search"}})},
                             delta(0, {{"type", "input_json_delta"}, {"partial_json", mib}}))},
  };
  for (const Case& c : cases) {
    Engine e;
    // The message expected below still says 64 MiB, since its text is fixed and does not follow
    // this limit.
    e.state.answer_size_limit = 1 << 20;
    e.server.add(c.answer);
    e.turn("q");
    EXPECT_EQ(e.failure(), "The connection dropped: answer larger than 64 MiB") << c.what;
    EXPECT_TRUE(e.state.messages.empty()) << c.what;
    if (c.what == "text") {
      // Sixteen deltas of 65,536 bytes would fill the bound of 1,048,576 exactly, but the started
      // block has already used part of it, so the sixteenth fails. That leaves 15 delta lines and
      // two closing lines.
      EXPECT_EQ(e.lines.size(), 15u + 2) << "the delta past the bound is not printed";
    }
  }
  // The bound is the turn's: two passes of 640 KiB each fail in the second.
  Engine two;
  two.state.answer_size_limit = 1 << 20;
  // One pass holds 655,360 bytes of thinking, which fits alone; two come to 1,310,720. The request
  // count of 2 shows that the first pass finished.
  const std::string forty(640 << 10, 'y');
  for (int i = 0; i < 2; ++i)
    two.server.add(stream({start(0, {{"type", "thinking"}}),
                           delta(0, {{"type", "thinking_delta"}, {"thinking", forty}}), stop_reason("pause_turn")}));
  two.turn("q");
  EXPECT_EQ(two.failure(), "The connection dropped: answer larger than 64 MiB");
  EXPECT_EQ(two.server.requests().size(), 2u);
}

// Text deltas are held once, in the answer; each text block still gets exactly its own text.
TEST(AnthropicTurnTest, TextBlocksViewTheAnswer) {
  Engine e;
  e.server.add(stream({
      start(0, {{"type", "text"}, {"text", "pre:"}}),
      start(1, {{"type", "text"}}),
      text(0, "a"),
      text(1, "b"),  // the two blocks take turns
      text(0, "c"),
      text(0, "d"),
      text(1, "e"),
      start(2, {{"type", "text"}, {"text", 5}}),  // never given a delta: kept as it started
      start(3, {{"type", "thinking"}, {"thinking", "t"}}),
      text(3, "f"),  // a text delta on another kind of block
      start(4, {{"type", "text"}}),
      text(4, "lost"),
      start(4, {{"type", "text"}}),  // started again: the earlier text is gone from the block
      text(4, "g"),
      stop_reason("end_turn"),
  }));
  e.turn("q");
  ASSERT_EQ(e.failure(), "");
  // Deltas in arrival order: the starting "pre:" is not part of the answer, while "lost" stays in
  // it although its block was started again.
  EXPECT_EQ(e.answer(), "abcdeflostg");
  // Block 0 wrote "a" at [0, 1) and, after block 1's "b", "cd" at [2, 4). The stretches do not
  // touch, so one view cannot cover both, yet the block must still end as "pre:" + "a" + "cd".
  EXPECT_EQ(compact_json(e.state.messages.at(1)["content"]),
            R"([{"text":"pre:acd","type":"text"},{"text":"be","type":"text"},{"text":5,"type":"text"},)"
            R"({"text":"f","thinking":"t","type":"thinking"},{"text":"g","type":"text"}])");
}

TEST(AnthropicTurnTest, SevenPausedPassesEndTheTurn) {
  Engine e;
  // Eight answers are queued for a turn of at most seven passes, so the request count shows the
  // limit and not an empty queue.
  for (int i = 0; i < 8; ++i)
    e.server.add(stream({start(0, {{"type", "text"}}), text(0, std::to_string(i)), stop_reason("pause_turn")}));
  e.turn("q");
  EXPECT_EQ(e.failure(), "");
  EXPECT_EQ(e.answer(), "0123456");
  EXPECT_EQ(e.server.requests().size(), 7u);
  // One user message and seven assistant messages: ending on a pause keeps them, unlike a failure.
  EXPECT_EQ(e.state.messages.size(), 8u);
}

TEST(AnthropicTurnTest, AppendBlockText) {
  base::Json null_block;
  append_block_text(null_block, "text", "a");
  EXPECT_EQ(compact_json(null_block), R"({"text":"a"})");
  // A member that is not a text counts as empty, so the 3 is dropped, and the second call adds to
  // the text the first one left.
  base::Json numeric = {{"text", 3}};
  append_block_text(numeric, "text", "b");
  append_block_text(numeric, "text", "c");
  EXPECT_EQ(compact_json(numeric), R"({"text":"bc"})");
}

}  // namespace
}  // namespace scrivlane::engines
