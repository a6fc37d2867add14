// The binary in its API engine mode against a provider that streams without end: the turn fails at
// the answer bound instead of filling the memory (bench/api_engine reports the child's peak
// resident size in this case).
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "engines/engine_config.h"
#include "platform/child_process.h"
#include "platform/testing/loopback_http_server.h"

namespace {

using nlohmann::json;
using scrivlane::platform::ChildLaunch;
using scrivlane::platform::ChildProcess;
using scrivlane::platform::ChildStream;
using scrivlane::platform::testing::LoopbackHttpServer;
using scrivlane::platform::testing::ScriptedAnswer;

std::string event(const json& e) { return "event: e\ndata: " + e.dump() + "\n\n"; }

// A thinking block and a text block whose deltas of 16 KiB each never stop coming.
ScriptedAnswer endless(bool thinking) {
  const std::string piece(16 << 10, 'w');
  ScriptedAnswer a;
  a.framing = ScriptedAnswer::Framing::Chunked;
  a.pieces = {
      {event({{"type", "content_block_start"}, {"index", 0}, {"content_block", {{"type", "thinking"}}}}), {}},
      {event({{"type", "content_block_start"}, {"index", 1}, {"content_block", {{"type", "text"}}}}), {}},
      {event({{"type", "content_block_delta"}, {"index", 1}, {"delta", {{"type", "text_delta"}, {"text", piece}}}}),
       {}},
  };
  if (thinking) {
    a.pieces.push_back({event({{"type", "content_block_delta"},
                               {"index", 0},
                               {"delta", {{"type", "thinking_delta"}, {"thinking", piece + piece + piece}}}}),
                        {}});
  }
  a.repeat_from = 2;
  return a;
}

// The lines of one turn as the launcher reads them: every line, so that the child never waits on its
// output, until the result line.
struct TurnLines {
  size_t text_deltas = 0;
  std::vector<json> tail;  // the last two lines, text deltas aside
};

TurnLines read_turn(int fd) {
  TurnLines turn;
  std::string buffer;
  char chunk[65536];
  while (true) {
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return turn;  // the output ended before a result line: the tail shows it
    buffer.append(chunk, static_cast<size_t>(n));
    size_t at = 0;
    size_t nl;
    bool result = false;
    while ((nl = buffer.find('\n', at)) != std::string::npos) {
      std::string_view line(buffer.data() + at, nl - at);
      at = nl + 1;
      if (line.starts_with(R"({"event":)")) {
        ++turn.text_deltas;
        continue;
      }
      turn.tail.push_back(json::parse(line));
      if (turn.tail.size() > 2) turn.tail.erase(turn.tail.begin());
      result = result || turn.tail.back()["type"] == "result";
    }
    buffer.erase(0, at);
    if (result) return turn;
  }
}

TEST(ApiEngineEndlessE2e, AnEndlessStreamFailsAtTheAnswerBound) {
  const std::string failure = "The connection dropped: answer larger than 64 MiB";
  for (bool thinking : {false, true}) {
    LoopbackHttpServer server;
    server.add(endless(thinking));
    ScriptedAnswer brief;
    brief.framing = ScriptedAnswer::Framing::Chunked;
    brief.pieces = {
        {event({{"type", "content_block_start"}, {"index", 0}, {"content_block", {{"type", "text"}}}}), {}},
        {event({{"type", "content_block_delta"}, {"index", 0}, {"delta", {{"type", "text_delta"}, {"text", "ok"}}}}),
         {}},
        {event({{"type", "message_delta"}, {"delta", {{"stop_reason", "end_turn"}}}}), {}},
    };
    server.add(brief);
    scrivlane::engines::EngineConfig config{.protocol = scrivlane::engines::EngineProtocol::Anthropic,
                                            .base_url = server.base_url(),
                                            .api_key = "k",
                                            .model = "m",
                                            .system = "s"};
    ChildLaunch launch{.program = SCRIVLANE_BINARY,
                       .args = {"--rv-api-engine"},
                       .stdin_mode = ChildStream::Pipe,
                       .stdout_mode = ChildStream::Pipe,
                       .stderr_mode = ChildStream::Null};
    ChildProcess child = std::move(ChildProcess::spawn(launch).value());
    auto user = [](std::string_view text) {
      return json{{"type", "user"}, {"message", {{"role", "user"}, {"content", text}}}}.dump() + "\n";
    };
    ASSERT_TRUE(scrivlane::platform::write_all(child.stdin_fd(),
                                               scrivlane::engines::engine_config_line(config) + "\n" + user("go")));
    TurnLines first = read_turn(child.stdout_fd());
    ASSERT_EQ(first.tail.size(), 2u);
    EXPECT_EQ(first.tail[0]["type"], "assistant");
    EXPECT_EQ(first.tail[0]["message"]["content"][0]["text"], failure);
    EXPECT_EQ(first.tail[1], (json{{"errors", json::array({failure})}, {"is_error", true}, {"type", "result"}}));
    // All of the bound is text without thinking, a quarter of it with (the started blocks count
    // too, so the last whole text delta may not fit).
    const size_t deltas = (64u << 20) / (16u << 10);
    const size_t expected = thinking ? deltas / 4 : deltas;
    EXPECT_GE(first.text_deltas, expected - 1) << thinking;
    EXPECT_LE(first.text_deltas, expected) << thinking;

    // The engine goes on, and the failed turn is not part of the next request.
    ASSERT_TRUE(scrivlane::platform::write_all(child.stdin_fd(), user("again")));
    TurnLines second = read_turn(child.stdout_fd());
    ASSERT_EQ(second.tail.size(), 2u);
    EXPECT_EQ(second.tail[0]["message"]["content"][0]["text"], "ok");
    EXPECT_EQ(second.tail[1], (json{{"is_error", false}, {"type", "result"}}));
    EXPECT_EQ(json::parse(server.requests().at(1).body)["messages"].size(), 1u);
    child.close_stdin();
    int status = child.wait().value();
    EXPECT_EQ(ChildProcess::exit_code(status), 0);
  }
}

}  // namespace
