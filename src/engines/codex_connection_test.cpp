// The Codex thread handshake against a fake app server.
#include "engines/codex_connection.h"

#include <string>

#include <gtest/gtest.h>

#include "engines/codex_cli.h"
#include "engines/testing/fake_engine_script.h"

namespace scrivlane::engines {
namespace {

using nlohmann::json;
using testing::FakeEngines;
using testing::FakeScript;

struct Started {
  std::expected<CodexConnection, std::string> connection;
  std::vector<std::string> sent;  // the lines the fake read, once it ended
};

// Runs the handshake on the fake at `path` and waits for the fake to end (every script below
// ends by itself once the handshake is over).
Started handshake(const std::string& path, const CodexThreadArgs& args) {
  auto child = spawn_codex_app_server(path, args.cwd);
  EXPECT_TRUE(child.has_value());
  Started out{codex_start_thread(*child, args), {}};
  // The wait comes before the record is read, because the input lines are complete only once the
  // process has ended. After a successful handshake `out` still holds the input open, so a script
  // that waited for end of input would block here for good.
  EXPECT_TRUE(child->wait().has_value());
  auto runs = FakeEngines::engine_runs(path);
  if (!runs.empty()) out.sent = runs.back().stdin_lines;
  return out;
}

TEST(CodexStartThread, SendsTheHandshakeLinesAndHandsOverTheInitLine) {
  FakeEngines fakes;
  // The servers are given as b and a, one empty and one with content, to show that only the names
  // matter and that they come out in order.
  std::string path = fakes.place_on_path(
      "codex", FakeScript().codex_handshake({{"config", {{"mcp_servers", {{"b", json::object()}, {"a", {{"x", 1}}}}}}}},
                                            "gpt-5", "th-9"));
  // The empty model must become null in the request, and `web` must turn into "live".
  CodexThreadArgs args{.cwd = fakes.root(), .model = "", .web = true, .base_instructions = "SYS", .effort = "low"};
  auto started = handshake(path, args);
  ASSERT_TRUE(started.connection.has_value()) << started.connection.error();

  // JSON object keys are written in ascending order, so this text is sorted and does not follow
  // the order in which the code sets the keys.
  std::string config = R"({"features.apply_patch_freeform":false,"features.apps":false,"features.browser_use":false,)"
                       R"("features.code_mode":false,"features.code_mode_host":false,"features.computer_use":false,)"
                       R"("features.hooks":false,"features.image_generation":false,"features.multi_agent":false,)"
                       R"("features.plugins":false,"features.shell_tool":false,"features.skill_search":false,)"
                       R"("features.skip_host_skill_discovery":true,"features.unified_exec":false,)"
                       R"("mcp_servers.a.enabled":false,"mcp_servers.b.enabled":false,"project_doc_max_bytes":0,)"
                       R"("web_search":"live"})";
  // Whole lines are compared as text, so key order, the null model and the missing id of
  // "initialized" all count.
  std::vector<std::string> expected = {
      R"({"id":0,"method":"initialize","params":{"clientInfo":{"name":"scrivlane","title":"Scrivlane",)"
      R"("version":"0.16.0"}}})",
      R"({"method":"initialized","params":{}})",
      R"({"id":1,"method":"config/read","params":{"cwd":")" + fakes.root() + R"(","includeLayers":false}})",
      R"({"id":2,"method":"thread/start","params":{"approvalPolicy":"never","baseInstructions":"SYS","config":)" +
          config + R"(,"cwd":")" + fakes.root() + R"(","developerInstructions":")" +
          std::string(kCodexDeveloperInstructions) + R"(","ephemeral":true,"model":null,"sandbox":"read-only"}})",
  };
  EXPECT_EQ(started.sent, expected);

  CodexConnection& connection = *started.connection;
  EXPECT_EQ(connection.writer.thread_id, "th-9");
  EXPECT_EQ(connection.writer.effort, "low");
  EXPECT_EQ(connection.writer.next_request_id, 3u);
  EXPECT_GE(connection.input.fd(), 0);
  // The request carried a null model, so "gpt-5" can only come from the server's answer.
  EXPECT_EQ(connection.lines->next(),
            LineItem::line(R"({"model":"gpt-5","session_id":"th-9","subtype":"init","type":"system"})"));
  // The process has ended and sent nothing after the handshake, so the source ends right after its
  // init line.
  EXPECT_EQ(connection.lines->next(), LineItem::end());
}

TEST(CodexStartThread, PassesOnEachAnswerTheHandshakeCannotUse) {
  // Each argument holds either an "error" or a "result". The script stops after the first error,
  // because the client then sends nothing more and a further expected request would never arrive.
  auto script = [](json config_result, json thread_result) {
    FakeScript s;
    s.expect("initialize").reply_result(json::object()).expect("config/read");
    if (config_result.contains("error")) return s.reply_error(config_result["error"]);
    s.reply_result(config_result["result"]).expect("thread/start");
    if (thread_result.contains("error")) return s.reply_error(thread_result["error"]);
    return s.reply_result(thread_result["result"]);
  };
  // The least a thread answer must hold to be accepted.
  json good_thread = {{"result", {{"model", "m"}, {"thread", {{"id", "t"}}}}}};
  // A null result, a "config" of another type, and a null or empty "mcp_servers" all mean no tool
  // servers, while an array is a failure. An empty model is refused but an empty thread id passes.
  // The last script exits without answering "config/read", which gives the same text as running
  // out of time.
  struct Case {
    FakeScript script;
    std::string failure;  // empty: the handshake succeeds
    std::string config;   // what the thread request's config holds of tool servers
  } cases[] = {
      {script({{"error", {{"message", "config unreadable"}}}}, {}), "config unreadable"},
      {script({{"result", nullptr}}, {{"error", {{"message", "no thread for you"}}}}), "no thread for you"},
      {script({{"result", nullptr}}, good_thread), ""},
      {script({{"result", {{"config", {{"mcp_servers", json::object()}}}}}}, good_thread), ""},
      {script({{"result", {{"config", {{"mcp_servers", nullptr}}}}}}, good_thread), ""},
      {script({{"result", {{"config", "none"}}}}, good_thread), ""},
      {script({{"result", {{"config", {{"mcp_servers", json::array()}}}}}}, good_thread),
       "Codex returned invalid MCP configuration"},
      {script({{"result", nullptr}}, {{"result", {{"model", ""}, {"thread", {{"id", "t"}}}}}}),
       "Codex returned no resolved model"},
      {script({{"result", nullptr}}, {{"result", {{"thread", {{"id", "t"}}}}}}), "Codex returned no resolved model"},
      {script({{"result", nullptr}}, {{"result", {{"model", "m"}, {"thread", {{"id", 5}}}}}}),
       "Codex returned no thread id"},
      {script({{"result", nullptr}}, {{"result", {{"model", "m"}, {"thread", {{"id", ""}}}}}}), ""},
      {FakeScript().expect("initialize").reply_result(json::object()).expect("config/read").exit(0),
       "Codex did not finish starting within 15 seconds"},
  };
  FakeEngines fakes;
  int n = 0;
  for (auto& c : cases) {
    // Each case gets its own program name, which keeps the recorded runs apart. `n` has already
    // gone up when a message prints it, so a failure of "codex-0" is reported as 1.
    std::string path = fakes.place_on_path("codex-" + std::to_string(n++), c.script);
    auto started = handshake(path, {.cwd = fakes.root(), .model = "gpt"});
    if (c.failure.empty()) {
      ASSERT_TRUE(started.connection.has_value()) << n << ": " << started.connection.error();
      // "initialize", "initialized", "config/read" and "thread/start", so index 3 is the thread
      // request.
      ASSERT_EQ(started.sent.size(), 4u);
      json request = json::parse(started.sent[3]);
      EXPECT_EQ(request["params"]["model"], "gpt");
      // None of the cases that succeed names a tool server, so no such switch may appear.
      for (const auto& [key, value] : request["params"]["config"].items()) {
        EXPECT_FALSE(key.starts_with("mcp_servers.")) << n;
      }
    } else {
      ASSERT_FALSE(started.connection.has_value()) << n;
      EXPECT_EQ(started.connection.error(), c.failure) << n;
    }
  }
}

}  // namespace
}  // namespace scrivlane::engines
