// The binary in its API engine mode, against a provider played by a loopback server.
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/ulid.h"
#include "e2e_app.h"
#include "engines/api_history.h"
#include "engines/engine_config.h"
#include "engines/engine_output.h"
#include "platform/child_process.h"
#include "platform/testing/loopback_http_server.h"

namespace {

using nlohmann::json;
using scrivlane::engines::EngineConfig;
using scrivlane::engines::EngineProtocol;
using scrivlane::platform::ChildLaunch;
using scrivlane::platform::ChildProcess;
using scrivlane::platform::ChildStream;
using scrivlane::platform::testing::Gate;
using scrivlane::platform::testing::LoopbackHttpServer;
using scrivlane::platform::testing::ScriptedAnswer;

// The engine as the launcher starts it: input and output piped, standard error kept to be seen.
class Engine {
 public:
  Engine() {
    ChildLaunch launch{.program = SCRIVLANE_BINARY,
                       .args = {"--rv-api-engine"},
                       .stdin_mode = ChildStream::Pipe,
                       .stdout_mode = ChildStream::Pipe,
                       .stderr_mode = ChildStream::Pipe};
    child_.emplace(std::move(ChildProcess::spawn(launch).value()));
  }
  // The outcome is dropped because a test may write to an engine that has already stopped reading,
  // as after a line with invalid UTF-8.
  void write(std::string_view bytes) { (void)scrivlane::platform::write_all(child_->stdin_fd(), bytes); }
  void line(std::string_view text) { write(std::string(text) + "\n"); }
  // Sends one user turn with a single text block: user("q") writes
  // {"message":{"content":[{"text":"q","type":"text"}],"role":"user"},"type":"user"} and a
  // newline.
  void user(std::string_view text) {
    json content = json::array({{{"type", "text"}, {"text", text}}});
    line(json{{"type", "user"}, {"message", {{"role", "user"}, {"content", content}}}}.dump());
  }
  void close_input() { child_->close_stdin(); }

  // The next output line, checked to be the compact sorted text of its value; none at the end.
  std::optional<json> next() {
    while (true) {
      // One read can bring several lines or part of one, so complete lines are served from the
      // buffer first and the remainder stays for the next call.
      size_t nl = buffer_.find('\n');
      if (nl != std::string::npos) {
        std::string text = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        json value = json::parse(text);
        EXPECT_TRUE(value.is_object()) << text;
        // nlohmann::json keeps object members sorted and dump() adds no spaces, so the texts agree
        // only if the engine wrote that same form.
        EXPECT_EQ(value.dump(), text) << "compact, members sorted";
        return value;
      }
      char chunk[4096];
      ssize_t n = ::read(child_->stdout_fd(), chunk, sizeof chunk);
      // A read interrupted by a signal is not the end of the output.
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        // Bytes left here belong to a last line without its newline, which the engine must not
        // produce.
        EXPECT_TRUE(buffer_.empty()) << buffer_;
        return std::nullopt;
      }
      buffer_.append(chunk, static_cast<size_t>(n));
    }
  }
  std::vector<json> rest() {
    std::vector<json> out;
    while (auto l = next()) out.push_back(*l);
    return out;
  }
  // Lines until (and with) the next result line.
  std::vector<json> until_result() {
    // If the output ends before a result line, the lines so far are returned, so callers check the
    // count or the last line.
    std::vector<json> out;
    while (auto l = next()) {
      out.push_back(*l);
      if ((*l)["type"] == "result") break;
    }
    return out;
  }
  // The exit code; standard error must have stayed empty.
  int finish() {
    // The end of input is what lets a healthy engine exit. Standard error is then read to its end
    // before the wait, because a child blocked on a full pipe would never finish.
    child_->close_stdin();
    std::string err;
    char chunk[4096];
    ssize_t n;
    while ((n = ::read(child_->stderr_fd(), chunk, sizeof chunk)) > 0) err.append(chunk, static_cast<size_t>(n));
    EXPECT_EQ(err, "");
    int status = child_->wait().value();
    // A status that holds no exit code becomes -1, which no test expects.
    return ChildProcess::exit_code(status).value_or(-1);
  }
  void close_output() { child_->close_stdout(); }

 private:
  std::optional<ChildProcess> child_;
  std::string buffer_;
};

// The two lines of a failed start as one array: an assistant message that shows the text, then an
// error result that repeats it. Tests compare it with all the output lines at once, so an extra
// line fails too.
json failure_lines(std::string_view text) {
  return json::array(
      {{{"message", {{"content", json::array({{{"text", text}, {"type", "text"}}})}}}, {"type", "assistant"}},
       {{"errors", json::array({text})}, {"is_error", true}, {"type", "result"}}});
}

// A configuration in object form with four members, leaving out the key, the history and the web
// flag.
std::string minimal(std::string_view protocol, std::string_view base_url) {
  return json{{"protocol", protocol}, {"baseUrl", base_url}, {"model", "m"}, {"system", "s"}}.dump();
}

// Scripts a streamed answer with one event per content. For "Hel" and "lo" that is an event with a
// null finish_reason, one with "stop", and then the [DONE] marker. A gate passed as `hold` keeps
// the body back, so that a test can act while the turn is still running.
ScriptedAnswer openai_stream(std::vector<std::string> contents, std::shared_ptr<Gate> hold = nullptr) {
  ScriptedAnswer a;
  a.framing = ScriptedAnswer::Framing::Chunked;
  a.hold_body = std::move(hold);
  for (size_t i = 0; i < contents.size(); ++i) {
    json choice = {{"delta", {{"content", contents[i]}}},
                   {"finish_reason", i + 1 == contents.size() ? json("stop") : json()}};
    a.pieces.push_back({"data: " + json{{"choices", json::array({choice})}}.dump() + "\n\n", {}});
  }
  a.pieces.push_back({"data: [DONE]\n\n", {}});
  return a;
}

TEST(ApiEngineE2e, BadStartsPrintTheFailureLinesAndExit2) {
  // In order: an empty line, an unknown member, a protocol in the wrong case, a repeated member,
  // text after the object, arrays of six and of nine elements (the good ones below have seven and
  // eight), and an unknown member inside a history entry.
  const std::string bad[] = {
      "",
      R"({"protocol":"openai","baseUrl":"x","model":"m","system":"s","temperature":1})",
      R"({"protocol":"OpenAI","baseUrl":"x","model":"m","system":"s"})",
      R"({"protocol":"openai","baseUrl":"x","model":"m","system":"s","model":"n"})",
      R"({"protocol":"openai","baseUrl":"x","model":"m","system":"s"} x)",
      R"(["openai","x","","m","",false])",
      R"(["openai","x","","m","",false,"s",[],1])",
      R"({"protocol":"openai","baseUrl":"x","model":"m","system":"s","history":[{"role":"user","text":"a","x":1}]})",
  };
  for (const std::string& line : bad) {
    Engine e;
    e.line(line);
    auto lines = e.rest();
    ASSERT_EQ(lines.size(), 2u) << line;
    // Just the beginning of the message is fixed. Rebuilding the expected lines from the received
    // text checks that both lines carry the same one.
    std::string text = lines[1]["errors"][0];
    EXPECT_TRUE(text.starts_with("invalid engine configuration: ")) << text;
    EXPECT_EQ(json(lines), failure_lines(text));
    EXPECT_EQ(e.finish(), 2);
  }
  // This configuration is well formed but asks for web search with the openai protocol, so the
  // refusal has its own text without the "invalid engine configuration" prefix.
  Engine web;
  web.line(R"({"protocol":"openai","baseUrl":"x","model":"m","system":"s","web":true})");
  EXPECT_EQ(json(web.rest()), failure_lines("this provider has no web search"));
  EXPECT_EQ(web.finish(), 2);

  // Input that ends before any line differs from the empty line above: nothing is printed, yet the
  // exit code is still 2.
  Engine empty;
  empty.close_input();
  EXPECT_TRUE(empty.rest().empty());
  EXPECT_EQ(empty.finish(), 2);
}

TEST(ApiEngineE2e, GoodStartsPrintOneInitLine) {
  // The three accepted shapes: an object, an array of seven elements, and an array of eight whose
  // history mixes a pair with an object.
  const std::string good[] = {
      minimal("openai", "x"),
      R"(["anthropic","x","k","m","e",true,"s"])",
      R"(["openai","x","k","m","e",false,"s",[["user","a"],{"role":"system","text":"b"}]])",
  };
  std::vector<std::string> ids;
  for (const std::string& line : good) {
    Engine e;
    e.line(line);
    auto init = e.next();
    ASSERT_TRUE(init) << line;
    EXPECT_EQ((*init)["type"], "system");
    EXPECT_EQ((*init)["subtype"], "init");
    // The three members are type, subtype and session_id; anything added to the line fails here.
    EXPECT_EQ(init->size(), 3u);
    ids.push_back((*init)["session_id"]);
    EXPECT_TRUE(scrivlane::base::is_ulid_text(ids.back()));
    // Ending the input after the init line, without any turn, is a normal end with exit code 0.
    e.close_input();
    EXPECT_TRUE(e.rest().empty());
    EXPECT_EQ(e.finish(), 0);
  }
  // Each process makes its own session id, even though the configurations come from the same test.
  EXPECT_NE(ids[0], ids[1]);
}

TEST(ApiEngineE2e, OpenAiTurnsAndInputWhileATurnRuns) {
  LoopbackHttpServer server;
  // Keeps the first answer's body back until the second user line has been written.
  auto hold = std::make_shared<Gate>();
  server.add(openai_stream({"Hel", "lo"}, hold));
  server.add(openai_stream({"again"}));
  EngineConfig config{.protocol = EngineProtocol::OpenAi,
                      .base_url = server.base_url(),
                      .model = "m",
                      .system = "be brief",
                      .history = {{"user", "earlier"}, {"system", "reply"}}};
  Engine e;
  e.line(scrivlane::engines::engine_config_line(config));
  ASSERT_TRUE(e.next());
  // None of these three lines may start a turn: another type, text that is not JSON, and a user
  // line without a message. The count of two requests at the end confirms it.
  e.line(R"({"type":"assistant","message":{"content":"skip"}})");
  e.line("not json");
  e.line(R"({"type":"user"})");
  e.user("first");
  // Once the request has arrived the turn is surely running, and the closed gate keeps it from
  // ending.
  ASSERT_TRUE(server.wait_for_requests(1));
  // A line sent while the turn runs is read only after the turn's result.
  e.user("second");
  hold->open();
  auto lines = e.until_result();
  // Two deltas, the assembled message "Hello" and the result. The second answer has one piece and
  // so gives three lines.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0]["event"]["delta"]["text"], "Hel");
  EXPECT_EQ(lines[2]["message"]["content"][0]["text"], "Hello");
  EXPECT_EQ(lines[3], (json{{"is_error", false}, {"type", "result"}}));
  auto again = e.until_result();
  ASSERT_EQ(again.size(), 3u);
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].header("user-agent"), "Scrivlane/0.16.0");
  json first = json::parse(requests[0].body);
  // The system text goes first, and the history entry with the role "system" reaches the provider
  // as "assistant".
  EXPECT_EQ(
      first["messages"].dump(),
      R"([{"content":"be brief","role":"system"},{"content":"earlier","role":"user"},{"content":"reply","role":"assistant"},{"content":"first","role":"user"}])");
  // The second request carries the conversation so far: the system text, two history entries,
  // "first", the answer "Hello" and "second".
  EXPECT_EQ(json::parse(requests[1].body)["messages"].size(), 6u);
  EXPECT_EQ(e.finish(), 0);
}

TEST(ApiEngineE2e, EndOfInputMidTurnAndAClosedOutput) {
  LoopbackHttpServer server;
  auto hold = std::make_shared<Gate>();
  server.add(openai_stream({"late"}, hold));
  {
    Engine e;
    e.line(minimal("openai", server.base_url()));
    ASSERT_TRUE(e.next());
    e.user("q");
    ASSERT_TRUE(server.wait_for_requests(1));
    // Closing the input while the answer is held back must not cut the turn short: the result line
    // still comes, and the exit code is 0.
    e.close_input();
    hold->open();
    auto lines = e.rest();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back()["type"], "result");
    EXPECT_EQ(e.finish(), 0);
  }
  {
    // Output closed by the parent: the lines fail to print and the engine carries on.
    Engine e;
    e.line(minimal("openai", server.base_url()));
    ASSERT_TRUE(e.next());
    // The init line is read before this, so the engine is known to have started when its output
    // goes away.
    e.close_output();
    e.user("q");
    EXPECT_EQ(e.finish(), 0);
  }
  {
    Engine e;
    e.line(minimal("openai", server.base_url()));
    ASSERT_TRUE(e.next());
    // The byte 0xff never occurs in valid UTF-8. Unlike a line that is merely not JSON, it ends
    // the reading: the user line after it brings no output, and the engine exits with 0.
    e.write("{\"type\":\"user\",\"message\":{\"content\":\"\xff\"}}\n");
    e.user("never read");
    EXPECT_TRUE(e.rest().empty());
    EXPECT_EQ(e.finish(), 0);
  }
}

TEST(ApiEngineE2e, AnthropicTurnWithAWebSearch) {
  LoopbackHttpServer server;
  ScriptedAnswer a;
  a.framing = ScriptedAnswer::Framing::Chunked;
  // A search call whose input arrives as a piece of JSON text, then a text block with one delta,
  // then the stop reason. The text block gets no stop event of its own, and its text must still
  // come out.
  std::vector<json> events = {
      {{"type", "content_block_start"},
       {"index", 0},
       {"content_block", {{"type", "server_tool_use"}, {"name", "web_search"}}}},
      {{"type", "content_block_delta"},
       {"index", 0},
       {"delta", {{"type", "input_json_delta"}, {"partial_json", R"({"query":"q"})"}}}},
      {{"type", "content_block_stop"}, {"index", 0}},
      {{"type", "content_block_start"}, {"index", 1}, {"content_block", {{"type", "text"}, {"text", ""}}}},
      {{"type", "content_block_delta"}, {"index", 1}, {"delta", {{"type", "text_delta"}, {"text", "found"}}}},
      {{"type", "message_delta"}, {"delta", {{"stop_reason", "end_turn"}}}},
  };
  // The event name is "e" throughout, so the engine can tell the events apart only by the type
  // inside the data.
  for (const json& ev : events) a.pieces.push_back({"event: e\ndata: " + ev.dump() + "\n\n", {}});
  server.add(a);
  // The history as the launcher builds it from the discussion's turns: the failed exchange is left
  // out, the two answers in a row are one.
  using scrivlane::discussions::record::Turn;
  // The final `true` marks the last answer as failed, which drops it together with its question
  // "failed". What remains is "earlier" and the joined answer "one\n\ntwo".
  const std::vector<Turn> turns = {{"user", "earlier", "2026-01-01T00:00:00Z"},
                                   {"assistant", "one", "2026-01-01T00:00:01Z"},
                                   {"assistant", "two", "2026-01-01T00:00:02Z"},
                                   {"user", "failed", "2026-01-01T00:00:03Z"},
                                   {"assistant", "boom", "2026-01-01T00:00:04Z", true}};
  EngineConfig config{.protocol = EngineProtocol::Anthropic,
                      .base_url = server.base_url(),
                      .api_key = "k",
                      .model = "m",
                      .web = true,
                      .system = "s",
                      .history = scrivlane::engines::build_api_history(turns)};
  Engine e;
  e.line(scrivlane::engines::engine_config_line(config));
  ASSERT_TRUE(e.next());
  e.user("look it up");
  auto lines = e.until_result();
  // The tool use comes first, the full text message third and the result last.
  ASSERT_EQ(lines.size(), 4u);
  // The provider's "web_search" is renamed to "WebSearch", and the input is the parsed object
  // rather than the streamed text.
  EXPECT_EQ(
      lines[0].dump(),
      R"({"message":{"content":[{"input":{"query":"q"},"name":"WebSearch","type":"tool_use"}]},"type":"assistant"})");
  EXPECT_EQ(lines[2]["message"]["content"][0]["text"], "found");
  EXPECT_EQ(server.requests().at(0).header("x-api-key"), "k");
  // The system text is absent from the messages here, unlike in the OpenAI request, and each
  // content is a list of text blocks.
  EXPECT_EQ(
      json::parse(server.requests().at(0).body)["messages"].dump(),
      R"([{"content":[{"text":"earlier","type":"text"}],"role":"user"},{"content":[{"text":"one\n\ntwo","type":"text"}],"role":"assistant"},{"content":[{"text":"look it up","type":"text"}],"role":"user"}])");
  EXPECT_EQ(e.finish(), 0);
}

// In the keyring session (its name puts it there): the settings command lists an
// OpenAI-compatible server's models, sorted by id, with the application's user agent.
TEST(SettingsE2eProviderModels, OpenAiCompatibleAtALoopbackServer) {
  namespace e2e = scrivlane::e2e;
  // mkdtemp writes the final name over the X characters, so the pattern has to be a string that
  // can be changed.
  std::string pattern = (std::filesystem::temp_directory_path() / "scrivlane-models-e2e-XXXXXX").string();
  const std::string home = ::mkdtemp(pattern.data());
  LoopbackHttpServer server;
  server.add(ScriptedAnswer::text(200, R"({"data":[{"id":"zeta"},{"id":"Alpha"},{"id":"alpha"},{"id":"al"}]})"));
  {
    // A fresh home keeps the application away from the real user's data. The enclosing block
    // destroys the application before its directory is removed.
    e2e::App app({"HOME=" + home, "XDG_DATA_HOME=" + home + "/data"});
    const std::string run = app.connect();
    json payload = {{"agent", "openai-compatible"}, {"baseUrl", server.base_url()}};
    // The number 2 ties this call to the response read below.
    app.send(e2e::invoke(2, "v2_settings_list_models",
                         {{"envelope", {{"caller", e2e::app_caller(run)}, {"payload", payload}}}}));
    json models = app.response(2);
    ASSERT_TRUE(models["ok"].get<bool>()) << models;
    std::vector<std::string> ids;
    for (const auto& m : models["value"]) ids.push_back(m["id"]);
    // The order is by bytes: the capital "A" sorts before the small letters, and "al" before the
    // longer "alpha".
    EXPECT_EQ(ids, (std::vector<std::string>{"Alpha", "al", "alpha", "zeta"}));
    EXPECT_EQ(server.requests().at(0).target, "/models");
    EXPECT_EQ(server.requests().at(0).header("user-agent"), "Scrivlane/0.16.0");
    app.quit();
    // Reads the remaining output to its end before the exit status is taken.
    while (app.next()) {
    }
    EXPECT_EQ(app.wait_status(), 0);
  }
  std::filesystem::remove_all(home);
}

}  // namespace
