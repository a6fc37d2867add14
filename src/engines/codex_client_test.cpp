#include "engines/codex_client.h"

#include <signal.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "engines/codex_cli.h"
#include "engines/model_catalogue.h"
#include "platform/testing/temp_dir.h"

namespace scrivlane::engines {
namespace {

using std::chrono::milliseconds;

// Sets one variable for a scope and then restores it, keeping "was unset" apart from "was empty".
// Guards on the same name may nest, as `only` does inside CodexWorld, because scopes end in
// reverse order and each one restores what it found.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::string value) : name_(name) {
    // The old value is copied before setenv runs, because the pointer from getenv may no longer be
    // valid after the variable changes.
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  // Held as a bare pointer, so the name must outlive the guard; the callers here pass literals.
  const char* name_;
  std::optional<std::string> old_;
};

// A child that prints `script`'s output as the app server's lines.
platform::ChildProcess server_printing(std::string script) {
  // All three streams are pipes because the client takes the input and output and also drains the
  // error stream.
  platform::ChildLaunch launch{.program = "sh",
                               .args = {"-c", std::move(script)},
                               .stdin_mode = platform::ChildStream::Pipe,
                               .stdout_mode = platform::ChildStream::Pipe,
                               .stderr_mode = platform::ChildStream::Pipe};
  return std::move(platform::ChildProcess::spawn(launch).value());
}

TEST(CodexClientTest, WaitResponseMatchesOnlyTheIntegerId) {
  struct Case {
    std::string lines;     // what the server prints after its answer to "initialize"
    std::string expected;  // the result's compact text, or "!" and the failure
  };
  // In these raw strings \n stays a backslash and an n until the shell's printf turns it into a
  // line end. The lines sit inside single quotes as printf's format, so a case must hold no single
  // quote and no percent sign. In the first case 1.0, "1" and -1 all fail to match id 1, so the
  // result is 4. An "error" member counts even when it is null and a result stands beside it,
  // while an empty error message is passed on as it is.
  const Case cases[] = {
      {R"({"id":1.0,"result":1}\n{"id":"1","result":2}\n{"id":-1,"result":3}\nnot json\n{"method":"note"}\n{"id":1,"result":4}\n)",
       "4"},
      {R"({"id":1,"error":null,"result":1}\n)", "!Codex startup failed"},
      {R"({"id":1,"error":{}}\n)", "!Codex startup failed"},
      {R"({"id":1,"error":{"message":3}}\n)", "!Codex startup failed"},
      {R"({"id":1,"error":{"message":""}}\n)", "!"},
      {R"({"id":1}\n)", "!Codex returned no result"},
      {R"({"id":1,"result":null}\n)", "null"},
      {"", "!Codex did not finish starting within 15 seconds"},  // the server ends at once
  };
  for (const Case& c : cases) {
    // Each `read` takes one of the two lines that start sends, so the script answers "initialize"
    // only after getting it and prints the case's lines only after "initialized". The noise gives
    // the stderr drain something to discard.
    auto child = server_printing("read init; echo '{\"id\":0,\"result\":{}}'; read initialized; printf '" + c.lines +
                                 "'; echo noise >&2");
    auto client = CodexClient::start(child);
    ASSERT_TRUE(client) << client.error();
    auto answer = client->wait_response(1);
    // The "!" keeps a failure apart from a result: a null result shows as "null", an empty error
    // message as "!".
    std::string got = answer ? answer->dump() : "!" + answer.error();
    EXPECT_EQ(got, c.expected) << c.lines;
  }
}

TEST(CodexClientTest, SilenceFailsAfterTheLimit) {
  auto previous = set_codex_answer_limit_for_testing(milliseconds(200));
  // The child stays silent far longer than the 200 ms limit, so the failure comes from the limit
  // and not from the end of output. It shows up in start itself, which waits for answer 0, and the
  // text says 15 seconds whatever limit is set.
  auto child = server_printing("sleep 30");
  auto client = CodexClient::start(child);
  ASSERT_FALSE(client);
  EXPECT_EQ(client.error(), "Codex did not finish starting within 15 seconds");
  set_codex_answer_limit_for_testing(previous);
}

std::string python() {
  for (const char* p : {"/usr/bin/python3", "/usr/local/bin/python3"}) {
    if (std::filesystem::exists(p)) return p;
  }
  return "/usr/bin/python3";
}

// A fake "codex" program written by the test: "--version" exits with 0; the app server records
// its arguments, folder and input lines in "log" beside it and answers as `answers` says.
class FakeCodex {
 public:
  // `body` is Python placed under the last elif, so its lines need eight spaces of indent; it can
  // use `m`, the parsed request, and `send`. Methods without a branch, such as "initialized", are
  // logged and not answered. The log is flushed after each write so that it is complete even if
  // the process is killed.
  explicit FakeCodex(std::string body) {
    // An absolute interpreter: some tests leave python3 off the search path.
    std::string script =
        "#!" + python() +
        "\n"
        "import sys, os, json\n"
        "here = os.path.dirname(os.path.abspath(__file__))\n"
        "if sys.argv[1:] == ['--version']:\n"
        "    sys.exit(0)\n"
        "log = open(os.path.join(here, 'log'), 'a')\n"
        "log.write(json.dumps({'args': sys.argv[1:], 'cwd': os.getcwd(), 'pid': os.getpid()}) + '\\n')\n"
        "log.flush()\n"
        "def send(v):\n"
        "    sys.stdout.write(json.dumps(v) + '\\n'); sys.stdout.flush()\n"
        "for line in sys.stdin:\n"
        "    log.write(line); log.flush()\n"
        "    m = json.loads(line)\n"
        "    if m.get('method') == 'initialize':\n"
        "        send({'id': 0, 'result': {}})\n"
        "    elif m.get('method') == 'model/list':\n" +
        body;
    // The file must be called "codex" to be found by name on PATH, and it needs the execute bit
    // because it is started through its "#!" line.
    path_ = dir_.write("codex", script);
    ::chmod(path_.c_str(), 0755);
  }
  const std::string& folder() const { return dir_.path(); }
  const std::string& path() const { return path_; }
  // Entry 0 describes the start, and the input lines follow from entry 1. A missing log gives an
  // empty list.
  std::vector<std::string> log() const {
    std::ifstream in(dir_ / "log");
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
  }

 private:
  platform::testing::TempDir dir_;
  std::string path_;
};

// A private HOME, TMPDIR and PATH for one listing. The member order matters: the folders exist
// before the variables point at them, and original_path is read before path_env changes PATH.
// Destruction runs backwards, so the variables are restored before the folder objects go. The
// cache is emptied at both ends so that no path found in one world reaches another.
struct CodexWorld {
  platform::testing::TempDir home;
  platform::testing::TempDir tmp;
  ScopedEnv home_env{"HOME", home.path()};
  ScopedEnv tmp_env{"TMPDIR", tmp.path()};
  std::string original_path = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
  ScopedEnv path_env;
  explicit CodexWorld(const std::string& first) : path_env("PATH", first + ":" + original_path) { clear(); }
  ~CodexWorld() { clear(); }
  static void clear() {
    if (auto cached = codex_cli_cache().get()) codex_cli_cache().forget(*cached);
  }
};

TEST(CodexCatalogueTest, PagesThroughModelList) {
  if (std::filesystem::exists("/usr/local/bin/codex") || std::filesystem::exists("/usr/bin/codex"))
    GTEST_SKIP() << "a real codex is installed";
  // Each page holds one visible and one hidden model, is preceded by a notification, and names a
  // further cursor. The server thus never signals a last page, and the listing has to stop by its
  // own bound.
  FakeCodex fake(
      "        page = m['id']\n"
      "        data = [{'id': 'm%d' % page, 'displayName': 'M%d' % page, 'defaultReasoningEffort': 'low',\n"
      "                 'supportedReasoningEfforts': [{'reasoningEffort': 'low'}, {'reasoningEffort': 'high'}]},\n"
      "                {'id': 'h%d' % page, 'hidden': True}]\n"
      "        send({'method': 'note', 'params': {}})\n"
      "        send({'id': page, 'result': {'data': data, 'nextCursor': 'c%d' % page}})\n");
  platform::testing::TempDir empty_path;
  CodexWorld world(fake.folder());
  auto models = list_provider_models(settings::AgentKind::Codex, "");
  ASSERT_TRUE(models) << *models.error().detail;
  // Ten pages give one visible model each; the hidden ones are left out.
  ASSERT_EQ(models->size(), 10u);
  EXPECT_EQ((*models)[0], (settings::ProviderModel{"m1", "M1", {"low", "high"}, "low"}));
  EXPECT_EQ((*models)[9].id, "m10");
  auto log = fake.log();
  // One start record, "initialize", "initialized" and ten "model/list" requests make 13.
  ASSERT_EQ(log.size(), 13u);
  auto start = base::Json::parse(log[0]);
  EXPECT_EQ(
      start["args"].dump(),
      R"(["app-server","--listen","stdio://","-c","features.hooks=false","-c","features.plugins=false","-c","features.apps=false"])");
  // Both sides are made canonical because a temporary folder may be reached through a symbolic
  // link.
  EXPECT_EQ(std::filesystem::canonical(start["cwd"].get<std::string>()), std::filesystem::canonical(world.tmp.path()));
  EXPECT_EQ(
      log[1],
      R"({"id":0,"method":"initialize","params":{"clientInfo":{"name":"scrivlane","title":"Scrivlane","version":"0.16.0"}}})");
  EXPECT_EQ(log[2], R"({"method":"initialized","params":{}})");
  EXPECT_EQ(log[3], R"({"id":1,"method":"model/list","params":{"cursor":null}})");
  EXPECT_EQ(log[4], R"({"id":2,"method":"model/list","params":{"cursor":"c1"}})");
  // Found by the search path, the program is cached as the bare name and not as a full path.
  EXPECT_EQ(codex_cli_cache().get(), "codex");
}

TEST(CodexCatalogueTest, FailuresAndTheCachedPath) {
  // The lookup also tries these fixed places, as the error text below lists them, and changing
  // PATH cannot hide a program there.
  if (std::filesystem::exists("/usr/local/bin/codex") || std::filesystem::exists("/usr/bin/codex"))
    GTEST_SKIP() << "a real codex is installed";
  platform::testing::TempDir nothing;
  {
    CodexWorld world(nothing.path());
    // CodexWorld keeps the original folders at the end of PATH; this guard leaves only the empty
    // one, so a codex installed elsewhere on PATH is not found.
    ScopedEnv only("PATH", nothing.path());
    auto missing = list_provider_models(settings::AgentKind::Codex, "");
    EXPECT_EQ(
        missing.error(),
        ipc::V2CommandError::with_detail(
            "read-failed", "rv:discussion-cli-missing PATH, ~/.local/bin/codex, /usr/local/bin/codex, /usr/bin/codex"));
  }
  FakeCodex erring("        send({'id': m['id'], 'error': {'message': 'not signed in'}})\n");
  {
    CodexWorld world(erring.folder());
    EXPECT_EQ(list_provider_models(settings::AgentKind::Codex, "").error(),
              ipc::V2CommandError::with_detail("read-failed", "not signed in"));
  }
  {
    // A cached program that moved away fails that listing; the next one probes again and finds
    // the candidate under HOME.
    FakeCodex exiting("        sys.exit(1)\n");
    CodexWorld world(exiting.folder());
    // Hides the folder of `exiting` too, which leaves the copy under HOME as the candidate to
    // find.
    ScopedEnv only("PATH", nothing.path());
    std::filesystem::create_directories(world.home / ".local/bin");
    std::filesystem::copy_file(erring.path(), world.home / ".local/bin/codex");
    // Nothing was created at this path, so starting the cached program fails.
    codex_cli_cache().set(nothing / "gone-codex");
    auto moved = list_provider_models(settings::AgentKind::Codex, "");
    EXPECT_EQ(moved.error().code, "read-failed");
    EXPECT_EQ(codex_cli_cache().get(), std::nullopt);
    auto again = list_provider_models(settings::AgentKind::Codex, "");
    // This text comes from the script of `erring`, which shows that the copy under HOME was the
    // program that ran.
    EXPECT_EQ(again.error(), ipc::V2CommandError::with_detail("read-failed", "not signed in")) << *again.error().detail;
    EXPECT_EQ(codex_cli_cache().get(), world.home / ".local/bin/codex");
  }
}

// Whatever way a listing ends, the app server it started is gone (killed if need be, and reaped).
TEST(CodexCatalogueTest, TheAppServerIsGoneAfterEveryRoad) {
  if (std::filesystem::exists("/usr/local/bin/codex") || std::filesystem::exists("/usr/bin/codex"))
    GTEST_SKIP() << "a real codex is installed";
  auto previous = set_codex_answer_limit_for_testing(milliseconds(300));
  struct Road {
    const char* what;
    const char* body;  // the answer to "model/list"
    bool listed;
  };
  // The roads differ only in the answer to "model/list"; "initialize" is answered in each. The
  // first one sends no "nextCursor", so its listing ends after one page.
  const Road roads[] = {
      {"listed", "        send({'id': m['id'], 'result': {'data': [{'id': 'm'}]}})\n", true},
      {"an error answer", "        send({'id': m['id'], 'error': {'message': 'no'}})\n", false},
      {"an exit before answering", "        sys.exit(1)\n", false},
      {"silence", "        pass\n", false},
  };
  for (const Road& road : roads) {
    SCOPED_TRACE(road.what);
    FakeCodex fake(road.body);
    CodexWorld world(fake.folder());
    EXPECT_EQ(list_provider_models(settings::AgentKind::Codex, "").has_value(), road.listed);
    auto log = fake.log();
    ASSERT_FALSE(log.empty());
    const pid_t pid = base::Json::parse(log[0])["pid"].get<pid_t>();
    // Signal 0 sends nothing and only asks whether the process exists. A killed child that was not
    // yet reaped would still be found, so ESRCH shows that it was reaped as well. errno is cleared
    // first so that an older value cannot pass the check.
    errno = 0;
    EXPECT_EQ(::kill(pid, 0), -1);
    EXPECT_EQ(errno, ESRCH);
  }
  set_codex_answer_limit_for_testing(previous);
}

TEST(CodexCliTest, HungVersionProbeIsPassedOver) {
  platform::testing::TempDir dir;
  // `exec` puts sleep in the shell's own process, so ending the probe's process ends the sleep
  // too.
  std::string hung = dir.write("hung", "#!/bin/sh\nexec sleep 30\n");
  std::string ok = dir.write("ok", "#!/bin/sh\nexit 0\n");
  ::chmod(hung.c_str(), 0755);
  ::chmod(ok.c_str(), 0755);
  CliPathCache cache;
  auto previous = set_cli_probe_limit_for_testing(milliseconds(200));
  // The first candidate outlasts the 200 ms limit, the second does not exist, and the third exits
  // with 0 and is therefore chosen and cached.
  EXPECT_EQ(resolve_cli(cache, {hung, dir / "missing", ok}).value(), ok);
  set_cli_probe_limit_for_testing(previous);
  EXPECT_EQ(cache.get(), ok);
  // Only the path now held can be forgotten, so a failure reported for another program leaves the
  // cached one in place.
  forget_cli_path(cache, "other");
  EXPECT_EQ(cache.get(), ok);
  forget_cli_path(cache, ok);
  EXPECT_EQ(cache.get(), std::nullopt);
}

}  // namespace
}  // namespace scrivlane::engines
