// The scrivlane binary driven through standard input and output, as the page would drive it:
// the harness every end-to-end test shares.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace scrivlane::e2e {

using nlohmann::json;

// A folder of its own under the system's temporary folder, named from `prefix` and a random
// suffix, given by its canonical path and removed with everything in it when the object goes.
class TempFolder {
 public:
  explicit TempFolder(std::string_view prefix) {
    std::string pattern = (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    path_ = std::filesystem::canonical(pattern).string();
  }
  ~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// The arguments of a guarded command: {"envelope": {"caller": caller, "payload": payload}}.
inline json envelope(const json& caller, const json& payload) {
  return {{"envelope", {{"caller", caller}, {"payload", payload}}}};
}

// A write to a child that has ended (the binary's input, an engine's input) must fail as that
// write, not end this process and every test in it unnamed: SIGPIPE is ignored once, before the
// first test, for the whole binary.
class IgnoreSigpipe : public ::testing::Environment {
 public:
  void SetUp() override { ::signal(SIGPIPE, SIG_IGN); }
};
inline ::testing::Environment* const kIgnoreSigpipe = ::testing::AddGlobalTestEnvironment(new IgnoreSigpipe);

// The binary as a child with piped standard input and output. Unless `env` names HOME, the child
// gets a fresh temporary HOME (removed afterwards) and, unless `env` names it, no XDG_DATA_HOME, so
// that nothing the binary writes into its application folder (the bridge's "api.json" included)
// reaches the user's own folder.
class App {
 public:
  explicit App(std::vector<std::string> env = {}, std::vector<std::string> args = {}) {
    const auto names = [&env](std::string_view name) {
      for (const auto& e : env) {
        if (e.starts_with(name) && e.size() > name.size() && e[name.size()] == '=') return true;
      }
      return false;
    };
    if (!names("HOME")) {
      char tmpl[] = "/tmp/scrivlane-e2e-home-XXXXXX";
      if (mkdtemp(tmpl) == nullptr) std::abort();
      own_home_ = tmpl;
      env.push_back("HOME=" + own_home_);
    }
    const bool keep_xdg = names("XDG_DATA_HOME");
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) std::abort();
    pid_ = fork();
    if (pid_ == 0) {
      ::signal(SIGPIPE, SIG_DFL);  // the binary starts with the default action, as from a shell
      dup2(in[0], 0);
      dup2(out[1], 1);
      if (!keep_xdg) unsetenv("XDG_DATA_HOME");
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
    if (!own_home_.empty()) {
      std::error_code ignored;
      std::filesystem::remove_all(own_home_, ignored);
    }
  }

  void send(const json& line) { send_raw(line.dump() + "\n"); }
  // A write to a binary that has ended fails here (EPIPE), as this test's failure.
  void send_raw(const std::string& s) {
    const ssize_t n = write(to_, s.data(), s.size());
    ASSERT_EQ(n, static_cast<ssize_t>(s.size())) << (n < 0 ? std::strerror(errno) : "a short write");
  }
  void close_input() {
    if (to_ >= 0) close(to_);
    to_ = -1;
  }
  // Ends the desktop application at once, without the page: a quit request (held back), a second
  // one (an emergency request) and a third that lets the exit through; then closes the input.
  // End of input alone is a quit request the application holds back until its 6 s watchdog.
  void quit() {
    for (int i = 0; i < 3; ++i) send({{"type", "exit"}});
    close_input();
  }
  pid_t pid() const { return pid_; }

  // The page's start: the ready line, a trusted page load, the client run its script delivers and
  // that client's hello (invoke id 1). Answers the client run ("" after a failure).
  std::string connect();
  // Opens `path` after connect(): the open transition of operation {client run, 1} (invoke id 2),
  // which must commit. Answers the transition's outcome.
  json open(const std::string& path);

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
  std::string run_;
  std::string own_home_;  // the temporary HOME made for the child, if any
};

inline json invoke(int id, const std::string& cmd, json args, const std::string& webview = "main") {
  return {{"type", "invoke"}, {"id", id}, {"cmd", cmd}, {"args", std::move(args)}, {"webview", webview}};
}

inline json hello_envelope() {
  json caller = {{"kind", "ui"}, {"clientRun", "1:01J00000000000000000000000"}, {"resource", {{"kind", "app"}}}};
  return {{"caller", caller}, {"payload", {{"clientRun", "1:01J00000000000000000000000"}}}};
}

// The client run id delivered by the next evaluated script.
inline std::string delivered_client_run(App& app) {
  json eval = app.until([](const json& l) { return l["type"] == "eval"; });
  const std::string script = eval["script"].get<std::string>();
  const std::string head = "window.__SCRIVLANE_CLIENT_BOOTSTRAP__.deliver(\"";
  EXPECT_TRUE(script.starts_with(head) && script.ends_with("\");")) << script;
  EXPECT_EQ(eval["webview"], "main");
  return script.substr(head.size(), script.size() - head.size() - 3);
}

inline json page_load(const std::string& event) {
  return {{"type", "page-load"}, {"event", event}, {"url", "scrivlane://localhost/"}, {"webview", "main"}};
}

inline json app_caller(const std::string& run) {
  return {{"kind", "ui"}, {"clientRun", run}, {"resource", {{"kind", "app"}}}};
}

// The digest a transition request gives for an empty list of recovery materials.
inline constexpr std::string_view kEmptyRecoveryDigest =
    "sha256:4f53cda18c2baa0c0354bb5f9a3ecbe5ed12ab4d8e11ba873c2f11161202b945";

// A transition request of operation {run, sequence}: the preserve policy, no recovery materials.
inline json transition_request(const std::string& run, uint64_t sequence, json expected, json target) {
  return {{"operation", {{"clientRun", run}, {"sequence", sequence}}},
          {"expectedSession", std::move(expected)},
          {"target", std::move(target)},
          {"policy", {{"kind", "preserve"}}},
          {"recoveryMaterials", json::array()},
          {"recoveryPayloadDigest", kEmptyRecoveryDigest},
          {"conflictResolution", nullptr}};
}

inline std::string App::connect() {
  const std::optional<json> ready = next();
  if (ready != json{{"type", "ready"}}) {
    ADD_FAILURE() << "no ready line: " << (ready ? ready->dump() : "end of output");
    return {};
  }
  send(page_load("started"));
  send(page_load("finished"));
  run_ = delivered_client_run(*this);
  send(invoke(1, "v2_lifecycle_client_hello",
              {{"envelope", {{"caller", app_caller(run_)}, {"payload", {{"clientRun", run_}}}}}}));
  const json hello = response(1);
  EXPECT_EQ(hello["ok"], true) << hello.dump();
  return run_;
}
inline json App::open(const std::string& path) {
  const json request = transition_request(run_, 1, nullptr, {{"kind", "open"}, {"path", path}});
  send(invoke(2, "v2_lifecycle_transition",
              {{"envelope", {{"caller", app_caller(run_)}, {"payload", {{"request", request}}}}}}));
  const json opened = response(2);
  EXPECT_EQ(opened["ok"], true) << opened.dump();
  EXPECT_EQ(opened["value"]["tag"], "committed") << opened.dump();
  return opened["value"];
}

}  // namespace scrivlane::e2e
