/*
 * Drives run_openai_turn end to end against a scripted loopback HTTP server and checks the printed
 * lines, the requests the server received and the message list kept between turns. stream() and
 * chunk() build event-stream answers, which a test queues on the server before it calls turn().
 * Engine ties the server, the engine state and the line-collecting sink together, so a second turn
 * on the same Engine shows what the first one left in the message list.
 */
#include "engines/openai_turn.h"

#include <gtest/gtest.h>

#include "engines/provider_http_client.h"
#include "platform/testing/loopback_http_server.h"

namespace scrivlane::engines {
namespace {

using platform::testing::LoopbackHttpServer;
using platform::testing::ScriptedAnswer;

// Each event becomes a piece of its own, a "data: " line plus the blank line that ends an event.
ScriptedAnswer stream(std::vector<std::string> events) {
  ScriptedAnswer a;
  a.headers = {{"Content-Type", "text/event-stream"}};
  for (std::string& e : events) a.pieces.push_back({"data: " + e + "\n\n", {}});
  a.framing = ScriptedAnswer::Framing::Chunked;
  return a;
}

// An empty `finish` is written as a JSON null finish_reason, the form of a chunk that does not end
// the answer.
std::string chunk(std::string_view content, std::string_view finish = {}) {
  base::Json choice = {{"delta", {{"content", content}}},
                       {"finish_reason", finish.empty() ? base::Json() : base::Json(finish)}};
  return compact_json({{"choices", base::Json::array({choice})}});
}

// The sink captures `this`, so an Engine must stay where it was built: the sink of a copy would
// still append to the original's lines.
struct Engine {
  LoopbackHttpServer server;
  ApiEngineState state;
  std::vector<base::Json> lines;
  LineSink sink{[this](const base::Json& v) { lines.push_back(v); }};

  explicit Engine(std::string key = "sk-1", std::string effort = "") {
    state.config = {.protocol = EngineProtocol::OpenAi,
                    .base_url = server.base_url(),
                    .api_key = key,
                    .model = "m",
                    .effort = effort,
                    .system = "be brief"};
    state.messages = initial_messages(state.config);
    state.client = *provider_http_client({});
  }
  std::vector<base::Json> turn(std::string_view text) {
    // Without this, lines of an earlier turn would shift the positions that the tests check.
    lines.clear();
    run_openai_turn(state, text, sink);
    return lines;
  }
  // The last line's failure text, or "" for a success.
  std::string failure() const {
    // Needs a finished turn: back() on an empty vector is undefined.
    const base::Json& last = lines.back();
    return last["is_error"].get<bool>() ? last["errors"][0].get<std::string>() : "";
  }
};

std::string assistant_text(const base::Json& line) { return line["message"]["content"][0]["text"]; }

TEST(OpenAiTurnTest, StreamsDeltasThenAnswerAndResult) {
  Engine e;
  e.server.add(
      stream({R"({"choices":[{"delta":{"role":"assistant"}}]})", chunk("Hel"), chunk("lo", "stop"), "[DONE]"}));
  auto lines = e.turn("hi");
  // The role-only delta prints nothing, which leaves two text deltas, the whole answer and the
  // result.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(
      compact_json(lines[0]),
      R"({"event":{"delta":{"text":"Hel","type":"text_delta"},"type":"content_block_delta"},"type":"stream_event"})");
  EXPECT_EQ(compact_json(lines[2]), R"({"message":{"content":[{"text":"Hello","type":"text"}]},"type":"assistant"})");
  EXPECT_EQ(compact_json(lines[3]), R"({"is_error":false,"type":"result"})");

  auto request = e.server.requests().at(0);
  EXPECT_EQ(request.target, "/chat/completions");
  EXPECT_EQ(request.header("authorization"), "Bearer sk-1");
  EXPECT_EQ(request.header("accept"), "text/event-stream");
  // Comparing the whole body also shows that an empty effort leaves "reasoning_effort" out.
  EXPECT_EQ(
      request.body,
      R"({"messages":[{"content":"be brief","role":"system"},{"content":"hi","role":"user"}],"model":"m","stream":true})");
  ASSERT_EQ(e.state.messages.size(), 3u);
  EXPECT_EQ(compact_json(e.state.messages[2]), R"({"content":"Hello","role":"assistant"})");
}

TEST(OpenAiTurnTest, EmptyKeyAndEffort) {
  Engine plain("", "");
  plain.server.add(stream({chunk("a", "stop")}));
  plain.turn("x");
  // With an empty key the header is absent, not sent as "Bearer " with nothing after it.
  EXPECT_EQ(plain.server.requests().at(0).header("authorization"), std::nullopt);
  Engine effort("", "high");
  effort.server.add(stream({chunk("a", "stop")}));
  effort.turn("x");
  EXPECT_NE(effort.server.requests().at(0).body.find(R"("reasoning_effort":"high","stream":true})"), std::string::npos);
}

TEST(OpenAiTurnTest, EndingsAndFailuresRollBack) {
  std::string chinese;
  for (int i = 0; i < 23334; ++i) chinese += "错";  // 70,002 bytes: the read stops inside a character
  // Status 200 but no "data: " line, so the turn ends like a stream that closed early.
  ScriptedAnswer html = ScriptedAnswer::text(200, "<html>not a stream</html>\n", "text/html");
  ScriptedAnswer cut = stream({chunk("par")});
  cut.cut = true;
  // Past the bound, lowered to 1 MiB for every case here.
  ScriptedAnswer endless = stream({chunk(std::string(64 << 10, 'x'))});
  // Each event carries 64 KiB, so 16 of them fill the 1 MiB bound exactly and the 17th delta goes
  // past it.
  endless.repeat_from = 0;
  struct Case {
    ScriptedAnswer answer;
    std::string failure;  // empty: success
    std::string printed;  // the assistant text of a success
  };
  std::string expected_page = "HTTP 502: ";
  // The error page is cut at 400 characters, not bytes: 1,200 bytes of this three-byte character
  // remain.
  for (int i = 0; i < 400; ++i) expected_page += "错";
  // "[DONE]" completes an answer even without a finish reason, while an end with neither of them
  // is a failure. An error event fails the turn even after a "stop".
  const Case cases[] = {
      {stream({chunk("a"), "[DONE]"}), "", "a"},
      {stream({chunk("a", "length"), "[DONE]"}), "", "a\n\n(The answer reached the length limit and stops here.)"},
      {stream({chunk("a")}), "The connection closed before the answer finished.", ""},
      {stream({chunk("a", "stop"), R"({"error":{"message":"quota gone"}})"}), "quota gone", ""},
      {ScriptedAnswer::text(401, R"({"error":{"message":"bad key"}})"), "HTTP 401: bad key", ""},
      {ScriptedAnswer::text(502, chinese, "text/html"), expected_page, ""},
      {html, "The connection closed before the answer finished.", ""},
      {cut, "", ""},  // checked by its prefix below
      {endless, "The connection dropped: answer larger than 64 MiB", ""},
  };
  for (const Case& c : cases) {
    Engine e;
    e.state.answer_size_limit = 1 << 20;
    e.server.add(c.answer);
    // Queued for the second turn, which runs only in the failure cases.
    e.server.add(stream({chunk("next", "stop")}));
    e.turn("first");
    // A success has a printed text. When both strings are empty, the case is the cut connection,
    // whose failure is compared by its prefix only.
    if (c.failure.empty() && !c.printed.empty()) {
      EXPECT_EQ(e.failure(), "");
      EXPECT_EQ(assistant_text(e.lines[e.lines.size() - 2]), c.printed);
      continue;
    }
    std::string failure = e.failure();
    if (c.failure.empty()) {
      EXPECT_TRUE(failure.starts_with("The connection dropped: ")) << failure;
    } else {
      EXPECT_EQ(failure, c.failure);
    }
    // A failed turn prints its failure as assistant text too, on the line before the result.
    EXPECT_EQ(assistant_text(e.lines[e.lines.size() - 2]), failure);
    // The next request holds the messages before the failed turn and the new one only.
    e.turn("second");
    // Neither "first" nor a partial answer such as "par" may show up here.
    EXPECT_EQ(
        e.server.requests().at(1).body,
        R"({"messages":[{"content":"be brief","role":"system"},{"content":"second","role":"user"}],"model":"m","stream":true})");
  }
}

TEST(OpenAiTurnTest, KeepAliveWithTheClockFixed) {
  Engine e;
  base::ManualClock clock(0);
  e.state.clock = &clock;
  // Comments while the clock stands still print nothing; each 10 s passed prints one line.
  ScriptedAnswer a;
  a.framing = ScriptedAnswer::Framing::Chunked;
  a.pieces = {{": ping\n", {}}, {": ping\n", {}}};
  e.server.add(a);
  e.turn("x");
  EXPECT_EQ(e.lines.size(), 2u);  // only the failure lines
  clock.set(0);
  struct Advance final : base::Clock {
    mutable int64_t t = 0;
    // Every reading is 10 s later than the one before, so each of the two comments finds enough
    // time passed and prints a "{}" line ahead of the two failure lines.
    int64_t now_unix_ms() const override { return t += 10'000; }
  } advancing;
  e.state.clock = &advancing;
  e.server.add(a);
  e.turn("x");
  ASSERT_EQ(e.lines.size(), 4u);
  EXPECT_EQ(compact_json(e.lines[0]), "{}");
  EXPECT_EQ(compact_json(e.lines[1]), "{}");
  EXPECT_EQ(e.failure(), "The connection closed before the answer finished.");
}

TEST(OpenAiTurnTest, RequestRefusedBeforeSending) {
  // A line break inside the key would end the header early, so the request is refused before
  // anything is sent.
  Engine key("sk-\r\nx");
  key.turn("x");
  EXPECT_EQ(key.failure(), "Request failed: invalid value for header \"authorization\"");
  Engine bell("sk-\x07");
  bell.turn("x");
  EXPECT_EQ(bell.failure(), "Request failed: invalid value for header \"authorization\"");
  Engine file;
  file.state.config.base_url = "file:///tmp";
  file.turn("x");
  EXPECT_EQ(file.failure(), "Request failed: URL scheme is not allowed: file");
  EXPECT_TRUE(key.server.requests().empty() && bell.server.requests().empty() && file.server.requests().empty());
  // Just the system message is left: the user message is taken back although no request went out.
  EXPECT_EQ(file.state.messages.size(), 1u);
}

}  // namespace
}  // namespace scrivlane::engines
