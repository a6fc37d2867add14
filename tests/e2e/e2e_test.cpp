// Drives the scrivlane binary through standard input and output.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

using nlohmann::json;

// The binary as a child with piped standard input and output.
class App {
 public:
  explicit App(std::vector<std::string> env = {}, std::vector<std::string> args = {}) {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) std::abort();
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      for (auto& e : env) putenv(e.data());
      std::vector<char*> argv{const_cast<char*>(SCRIVLANE_BINARY)};
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(SCRIVLANE_BINARY, argv.data());
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    to_ = in[1];
    from_ = out[0];
  }
  ~App() {
    close_input();
    if (pid_ > 0 && !reaped_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    close(from_);
  }

  void send(const json& line) {
    std::string s = line.dump() + "\n";
    ASSERT_EQ(write(to_, s.data(), s.size()), static_cast<ssize_t>(s.size()));
  }
  void send_raw(const std::string& s) { ASSERT_EQ(write(to_, s.data(), s.size()), static_cast<ssize_t>(s.size())); }
  void close_input() {
    if (to_ >= 0) close(to_);
    to_ = -1;
  }

  // The next output line, or none after 10 s or at the end of output.
  std::optional<json> next() {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
      if (auto nl = buf_.find('\n'); nl != std::string::npos) {
        std::string line = buf_.substr(0, nl);
        buf_.erase(0, nl + 1);
        return json::parse(line);
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd p{from_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
      char chunk[4096];
      ssize_t n = read(from_, chunk, sizeof chunk);
      if (n <= 0) return std::nullopt;
      buf_.append(chunk, static_cast<size_t>(n));
    }
  }
  // Skips lines until one satisfies `pred`.
  json until(const std::function<bool(const json&)>& pred) {
    while (auto l = next()) {
      if (pred(*l)) return *l;
    }
    ADD_FAILURE() << "expected line did not come";
    return nullptr;
  }
  json response(int id) {
    return until([id](const json& l) { return l["type"] == "response" && l["id"] == id; });
  }
  int wait_status() {
    int status = 0;
    waitpid(pid_, &status, 0);
    reaped_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = -1;
  int to_ = -1;
  int from_ = -1;
  bool reaped_ = false;
  std::string buf_;
};

json invoke(int id, const std::string& cmd, json args, const std::string& webview = "main") {
  return {{"type", "invoke"}, {"id", id}, {"cmd", cmd}, {"args", std::move(args)}, {"webview", webview}};
}

json hello_envelope() {
  json caller = {{"kind", "ui"}, {"clientRun", "1:01J00000000000000000000000"}, {"resource", {{"kind", "app"}}}};
  return {{"caller", caller}, {"payload", {{"clientRun", "1:01J00000000000000000000000"}}}};
}

TEST(E2e, AnswersUnknownNamesMalformedEnvelopesAndForeignWebviews) {
  App app;
  EXPECT_EQ(app.next(), (json{{"type", "ready"}}));
  const std::string hello = "v2_lifecycle_client_hello";
  app.send(invoke(1, "v2_no_such_command", {{"envelope", hello_envelope()}}));
  app.send(invoke(2, "V2_lifecycle_client_hello", {{"envelope", hello_envelope()}}));
  app.send(invoke(3, hello, json::object()));
  app.send(invoke(4, hello, {{"envelope", json::array({1})}}));
  app.send(invoke(5, hello, {{"envelope", hello_envelope()}}, "Main"));
  app.send_raw("not json\n");

  EXPECT_EQ(app.response(1)["error"], "Command v2_no_such_command not found");
  EXPECT_EQ(app.response(2)["error"], "Command V2_lifecycle_client_hello not found");
  const json missing = app.response(3);
  EXPECT_EQ(missing["ok"], false);
  EXPECT_EQ(missing["error"],
            "invalid args `envelope` for command `" + hello + "`: command " + hello + " missing required key envelope");
  const json unreadable = app.response(4);
  EXPECT_EQ(unreadable["ok"], false);
  ASSERT_TRUE(unreadable["error"].is_string()) << unreadable.dump();
  EXPECT_TRUE(
      unreadable["error"].get<std::string>().starts_with("invalid args `envelope` for command `" + hello + "`: "))
      << unreadable.dump();
  const json foreign = app.response(5);
  EXPECT_EQ(foreign["ok"], false);
  EXPECT_EQ(foreign["error"], (json{{"code", "stale-client"}}));
  EXPECT_EQ(app.until([](const json& l) { return l["type"] == "error"; }),
            (json{{"type", "error"}, {"line", 6}, {"reason", "line is not JSON"}}));
}

TEST(E2e, MenuCommandRevealsAndSendsItsWordAndShowSendsNothing) {
  App app({"LANGUAGE=en_US", "LC_ALL=", "LC_MESSAGES=", "LANG=C"});
  app.send({{"type", "menu"}, {"id", "kt-show"}});
  app.send({{"type", "menu"}, {"id", "kt-save"}});
  app.send({{"type", "menu"}, {"id", "kt-new"}});
  app.close_input();
  std::vector<json> events;
  while (auto l = app.next()) {
    if ((*l)["type"] == "event") events.push_back(*l);
  }
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0], (json{{"type", "event"},
                             {"name", "v2-lifecycle-menu-command"},
                             {"frame", {{"eventSeq", 1}, {"scope", {{"kind", "app"}}}, {"payload", "save"}}}}));
  EXPECT_EQ(events[1]["frame"]["eventSeq"], 2);
  EXPECT_EQ(events[1]["frame"]["payload"], "new");
  EXPECT_EQ(app.wait_status(), 0);
}

TEST(E2e, EndOfInputExitsCleanly) {
  App app;
  app.send(invoke(1, "v2_settings_read", json::object()));
  app.close_input();
  std::vector<json> lines;
  while (auto l = app.next()) lines.push_back(*l);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), (json{{"type", "exit"}, {"code", 0}}));
  EXPECT_EQ(app.wait_status(), 0);
}

// The client run id delivered by the next evaluated script.
std::string delivered_client_run(App& app) {
  json eval = app.until([](const json& l) { return l["type"] == "eval"; });
  const std::string script = eval["script"].get<std::string>();
  const std::string head = "window.__SCRIVLANE_CLIENT_BOOTSTRAP__.deliver(\"";
  EXPECT_TRUE(script.starts_with(head) && script.ends_with("\");")) << script;
  EXPECT_EQ(eval["webview"], "main");
  return script.substr(head.size(), script.size() - head.size() - 3);
}

json page_load(const std::string& event) {
  return {{"type", "page-load"}, {"event", event}, {"url", "scrivlane://localhost/"}, {"webview", "main"}};
}

json app_caller(const std::string& run) {
  return {{"kind", "ui"}, {"clientRun", run}, {"resource", {{"kind", "app"}}}};
}

TEST(E2e, PageLoadDeliversAClientRunThatTheHelloActivatesAndTheNextLoadRetires) {
  App app;
  EXPECT_EQ(app.next(), (json{{"type", "ready"}}));
  app.send(page_load("started"));
  app.send(page_load("finished"));
  const std::string first = delivered_client_run(app);
  EXPECT_TRUE(first.starts_with("1:")) << first;
  EXPECT_EQ(first.size(), 2u + 26u);

  const std::string hello = "v2_lifecycle_client_hello";
  app.send(invoke(1, hello, {{"envelope", {{"caller", app_caller(first)}, {"payload", {{"clientRun", first}}}}}}));
  EXPECT_EQ(
      app.response(1),
      (json{{"type", "response"},
            {"id", 1},
            {"ok", true},
            {"value",
             {{"current", {{"bootstrapRev", 1}, {"state", {{"tag", "ready"}, {"projection", {{"tag", "closed"}}}}}}},
              {"takeover", nullptr}}}}));
  // The same well-formed call from a web view labelled "Main".
  app.send(
      invoke(2, hello, {{"envelope", {{"caller", app_caller(first)}, {"payload", {{"clientRun", first}}}}}}, "Main"));
  EXPECT_EQ(app.response(2)["error"], (json{{"code", "stale-client"}}));

  // A second page load retires the first client: its next command is stale.
  app.send(page_load("started"));
  app.send(page_load("finished"));
  const std::string second = delivered_client_run(app);
  EXPECT_TRUE(second.starts_with("2:")) << second;
  const json session_caller = {
      {"kind", "ui"}, {"clientRun", first}, {"resource", {{"kind", "document-current"}, {"session", 1}}}};
  app.send(invoke(3, "v2_compile_compiled_text",
                  {{"envelope", {{"caller", session_caller}, {"payload", {{"session", 1}}}}}}));
  EXPECT_EQ(app.response(3)["error"], (json{{"code", "stale-client"}}));
  app.send(invoke(4, hello, {{"envelope", {{"caller", app_caller(first)}, {"payload", {{"clientRun", first}}}}}}));
  EXPECT_EQ(app.response(4)["error"], (json{{"code", "stale-client"}}));
  app.send(invoke(5, hello, {{"envelope", {{"caller", app_caller(second)}, {"payload", {{"clientRun", second}}}}}}));
  EXPECT_EQ(app.response(5)["value"]["current"]["bootstrapRev"], 2);

  app.close_input();
  json last;
  while (auto l = app.next()) last = *l;
  EXPECT_EQ(last, (json{{"type", "exit"}, {"code", 0}}));
  EXPECT_EQ(app.wait_status(), 0);
}

TEST(E2e, ApiEngineFlagDoesNotStartTheDesktopApplication) {
  App app({}, {"--rv-api-engine"});
  app.close_input();
  while (auto l = app.next()) EXPECT_NE((*l)["type"], "ready") << l->dump();
  // The API engine is not part of this build: it ends at once with its own status, not the
  // desktop's clean exit.
  EXPECT_EQ(app.wait_status(), 2);
}

}  // namespace
