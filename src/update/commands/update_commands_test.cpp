/*
 * Drives the update commands through the command world, with a shell script in place of the GitHub
 * client and a scripted updater in place of downloads. The script and the tests talk through files
 * in the world's directory: one holds the release record, one logs the calls, and two make the
 * script wait and let it go on. Tests of concurrent requests hold the script or the updater, wait
 * until the expected requests have arrived, and only then release it. Answers are compared as
 * whole JSON values where possible, so an extra field fails too.
 */
#include "update/commands/update_commands.h"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "base/thread_pool.h"
#include "client/client_hello.h"
#include "client/testing/command_world.h"
#include "update/testing/fake_gh.h"
#include "update/testing/fake_updater.h"
#include "update/update_task_coordinator.h"

namespace scrivlane::update::commands {
namespace {

using namespace std::chrono_literals;
using client::testing::CapturedAnswer;
using client::testing::CommandWorld;
using nlohmann::json;
using testing::FakeUpdater;
using testing::FakeUpdaterScript;

// A file that cannot be opened reads as an empty string, so the log counts as empty before the
// client has run for the first time.
std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The command world with the update family, a fake client that logs its arguments and prints
// the release record of "release.json" (or waits for the file "go" first, when asked), and a fake
// updater.
struct UpdateWorld : ::testing::Test {
  // The hook lets a derived world change the services before the coordinator takes them over. It
  // runs inside this constructor, when the members of UpdateWorld exist but those of the derived
  // type do not.
  explicit UpdateWorld(std::function<void(UpdateServices&)> adjust = {}) {
    world.add(register_update_commands);
    log = world.dir / "gh.log";
    go = world.dir / "go";
    release = world.dir / "release.json";
    // An "auth" call is logged, prints a token and leaves at once, without an "end" line. Other
    // calls wait while "wait" exists and "go" does not, then print the record and log "end". An
    // "api" line without its "end" therefore means a client that is still running.
    gh = testing::write_script(world.dir, "gh",
                               "echo \"$1 $2\" >> '" + log +
                                   "'\n"
                                   "if [ \"$1\" = auth ]; then echo token; exit 0; fi\n"
                                   "if [ -e '" +
                                   world.dir / "wait" +
                                   "' ]; then\n"
                                   "  while [ ! -e '" +
                                   go +
                                   "' ]; do sleep 0.02; done\n"
                                   "fi\n"
                                   "cat '" +
                                   release +
                                   "'\n"
                                   "echo end >> '" +
                                   log + "'\n");
    UpdateServices services{.gh_candidates = std::vector<std::string>{gh},
                            .make_updater = updater.factory(),
                            .ids = base::sequential_ids(),
                            .release_repository = "owner/app"};
    // This must come after the defaults, which it overrides, and before the move, after which
    // changes would not reach the coordinator.
    if (adjust) adjust(services);
    coordinator = std::make_shared<UpdateTaskCoordinator>(std::move(services));
    world.shell.states().manage(coordinator);
    set_release(R"({"tag_name":"v0.17.0","html_url":"https://example.test/r/0.17.0"})");
  }

  void set_release(std::string_view text) { world.dir.write("release.json", text); }
  // The lines the fake client logged ("api repos/owner/app/releases/latest", "end", ...).
  std::vector<std::string> logged() const {
    std::vector<std::string> lines;
    std::istringstream in(read_text(log));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  // Waits until `n` requests wait for the task's result; false after 20 s.
  bool wait_for_waiters(size_t n) {
    for (int i = 0; i < 2000; ++i) {
      // The lock lasts only for this condition; held through the sleep, it would keep the awaited
      // requests from registering.
      if (coordinator->record()->state_lock.lock()->waiters == n) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }
  // Counts the release lookups alone: "auth token" and "end" lines do not begin with "api ". The
  // comparison adds 1 or 0 for each line.
  size_t lookups() const {
    size_t n = 0;
    for (const auto& line : logged()) n += line.starts_with("api ");
    return n;
  }

  CapturedAnswer check(json payload = json::object()) {
    return world.call(kUpdateCheckUpdate, world.app_caller(), payload);
  }
  CapturedAnswer status() { return world.call(kUpdateGetStatus, world.app_caller(), json::object()); }
  CapturedAnswer install(std::string version, const json& caller) {
    return world.call(kUpdateInstallUpdate, caller, {{"expectedVersion", std::move(version)}});
  }
  CapturedAnswer install(std::string version) { return install(std::move(version), world.app_caller()); }

  CommandWorld world;
  FakeUpdater updater;
  std::shared_ptr<UpdateTaskCoordinator> coordinator;
  std::string gh, log, go, release;
};

json error(std::string code, std::optional<std::string> detail = std::nullopt) {
  json e{{"code", std::move(code)}};
  // The key is left out when there is no detail, because a null value would not equal an answer
  // that lacks the key.
  if (detail) e["detail"] = *detail;
  return e;
}

TEST_F(UpdateWorld, TheReleaseCheckAgainstTheRunningVersion) {
  struct Case {
    std::string tag;
    std::string latest;
    bool newer;
  };
  for (const Case& c : std::vector<Case>{
           {"v0.16.0", "0.16.0", false},
           {"0.16.1", "0.16.1", true},
           {"0.16", "0.16", false},
           {"0.16.0.0", "0.16.0.0", false},
           {"0.16.0.1", "0.16.0.1", true},
           {"1.0.0-beta.2", "1.0.0-beta.2", true},
           {"0.17.0-rc1", "0.17.0-rc1", true},
           {"0.016.0", "0.016.0", false},
           {"vv0.17.0", "0.17.0", true},
           {"V0.15.0", "V0.15.0", false},
           {"release", "release", false},
           {"", "", false},
       }) {
    set_release(json{{"tag_name", c.tag}, {"html_url", "https://example.test/" + c.tag}}.dump());
    CapturedAnswer got = check();
    ASSERT_TRUE(got.ok) << c.tag << ": " << got.value.dump();
    EXPECT_EQ(
        got.value,
        (json{
            {"current", "0.16.0"}, {"latest", c.latest}, {"newer", c.newer}, {"url", "https://example.test/" + c.tag}}))
        << c.tag;
  }
  EXPECT_EQ(logged().front(), "api repos/owner/app/releases/latest");

  // White space around the record is accepted, and an address that is not a string becomes an
  // empty one instead of failing the check.
  set_release("  {\"tag_name\":\"0.17.0\",\"html_url\":7}\n");
  EXPECT_EQ(check().value["url"], "");
  set_release(R"({"tag_name":"0.17.0"})");
  EXPECT_EQ(check().value, (json{{"current", "0.16.0"}, {"latest", "0.17.0"}, {"newer", true}, {"url", ""}}));
}

TEST_F(UpdateWorld, ReleaseRecordsThatCannotBeRead) {
  // These texts are valid JSON without a usable tag: a list, a tag that is a number, an object
  // with no tag and a bare string. They share one code, apart from the parse errors below.
  for (const auto& [text, code] : std::vector<std::pair<std::string, std::string>>{
           {R"(["v0.17.0"])", "update-no-tag"},
           {R"({"tag_name":17})", "update-no-tag"},
           {R"({"name":"v0.17.0"})", "update-no-tag"},
           {"\"v0.17.0\"", "update-no-tag"},
       }) {
    set_release(text);
    EXPECT_EQ(check().value, error(code)) << text;
  }
  set_release("not json");
  CapturedAnswer got = check();
  EXPECT_EQ(got.value["code"], "update-parse");
  // The "n" could begin null, so the first character that does not fit is the "o" in column 2.
  EXPECT_EQ(got.value["detail"], "syntax error at line 1 column 2");
  set_release("{\"tag_name\":\"v1\"}\ntext after");
  got = check();
  EXPECT_EQ(got.value["code"], "update-parse");
  EXPECT_EQ(got.value["detail"], "trailing characters at line 2 column 2");
}

TEST_F(UpdateWorld, TheInstallTaskAnswersTheCheckWhileItInstallsOrHasInstalled) {
  coordinator->set_state_for_testing(UpdateTaskState::installing("T1", "0.17.0", 12));
  // The version comes from the task and the address is empty, because the client that knows the
  // address is not asked.
  EXPECT_EQ(check().value, (json{{"current", "0.16.0"}, {"latest", "0.17.0"}, {"newer", true}, {"url", ""}}));
  // The installed version is still compared with the running one: 0.15.0 is below 0.16.0, so it is
  // not newer.
  coordinator->set_state_for_testing(UpdateTaskState::installed("T1", "0.15.0"));
  EXPECT_EQ(check().value, (json{{"current", "0.16.0"}, {"latest", "0.15.0"}, {"newer", false}, {"url", ""}}));
  EXPECT_EQ(lookups(), 0u);
  // A failed task no longer answers for the release, so this check runs the client and gets the
  // address from its record.
  coordinator->set_state_for_testing(UpdateTaskState::failed("T1", "0.17.0", "rv:update-none"));
  EXPECT_EQ(check().value["url"], "https://example.test/r/0.17.0");
  EXPECT_EQ(lookups(), 1u);
  // The check only reads the task's state; the failure stays visible afterwards.
  EXPECT_EQ(coordinator->state(), UpdateTaskState::failed("T1", "0.17.0", "rv:update-none"));
}

TEST_F(UpdateWorld, ChecksRunOneAfterAnotherAndNeverDelayTheStatus) {
  // With this file present and "go" absent, the first client hangs until the test lets it go.
  world.dir.write("wait", "");
  CapturedAnswer first, second;
  std::thread a([&] { first = check(); });
  for (int i = 0; i < 4000 && lookups() < 1; ++i) std::this_thread::sleep_for(5ms);
  // An expectation, not an assertion: leaving the test here would destroy a thread that has not
  // been joined, which ends the whole process.
  EXPECT_EQ(lookups(), 1u) << "the first check never ran its client";
  std::thread b([&] { second = check(); });
  // The first check holds the gate while its client waits; the status answers all the same.
  EXPECT_EQ(status().value, (json{{"status", "idle"}}));
  world.dir.write("go", "");
  a.join();
  b.join();
  EXPECT_TRUE(first.ok && second.ok);
  const std::vector<std::string> lines = logged();
  ASSERT_EQ(lines.size(), 4u);
  // Checks that overlapped could log two "api" lines before the first "end". The strict
  // alternation shows that the second client started after the first had finished.
  EXPECT_TRUE(lines[0].starts_with("api ") && lines[1] == "end" && lines[2].starts_with("api ") && lines[3] == "end");
}

struct ReplacedClientWorld : UpdateWorld {
  ReplacedClientWorld()
      : UpdateWorld([this](UpdateServices& s) {
          // The hook runs after the caller's first check and before the gate, and the page load
          // replaces the client run in between. Only the repeated check can notice that.
          s.before_check_gate = [this] {
            if (replace) world.page_load();
          };
        }) {}
  // Initialised after the base constructor has run, which is early enough because the hook reads
  // it during a check and not during construction.
  bool replace = false;
};

TEST_F(ReplacedClientWorld, AClientReplacedBeforeTheGateIsStale) {
  replace = true;
  EXPECT_EQ(check().value, error("stale-client"));
  // The stale caller is turned away before the client is started.
  EXPECT_EQ(lookups(), 0u);
}

TEST_F(UpdateWorld, PayloadsAreReadBeforeAnyGuard) {
  // This caller would be refused by the guard, so an answer about the payload proves that the
  // payload was read first.
  const json pure{{"kind", "pure"}};
  auto invalid = [](std::string_view command, std::string reason) {
    // These errors are a bare JSON string, unlike the objects with a code that the command bodies
    // return.
    return json(fmt::format("invalid args `envelope` for command `{}`: {}", command, reason));
  };
  for (std::string_view command : {kUpdateCheckUpdate, kUpdateGetStatus}) {
    const std::string name = command == kUpdateCheckUpdate ? "CheckUpdatePayload" : "GetUpdateStatusPayload";
    // Of two unknown fields the first is named. The JSON library keeps object keys sorted, so "a"
    // comes before "b".
    EXPECT_EQ(world.call(command, pure, {{"a", 1}, {"b", 2}}).value,
              invalid(command, "unknown field `a`, there are no fields"));
    EXPECT_EQ(world.call(command, pure, json::array({1})).value,
              invalid(command, "invalid length 1, expected fewer elements in array"));
    EXPECT_EQ(world.call(command, pure, 7).value,
              invalid(command, "invalid type: integer `7`, expected struct " + name));
    EXPECT_TRUE(world.call(command, world.app_caller(), json::object()).ok);
    // A payload without fields may also be written as an empty list.
    EXPECT_TRUE(world.call(command, world.app_caller(), json::array()).ok);
  }
  EXPECT_EQ(world.call(kUpdateInstallUpdate, pure, {{"expectedVersion", "0.17.0"}, {"x", 1}}).value,
            invalid(kUpdateInstallUpdate, "unknown field `x`, expected `expectedVersion`"));
  EXPECT_EQ(world.call(kUpdateInstallUpdate, pure, json::object()).value,
            invalid(kUpdateInstallUpdate, "missing field `expectedVersion`"));
  EXPECT_EQ(world.call(kUpdateInstallUpdate, pure, {{"expectedVersion", 17}}).value,
            invalid(kUpdateInstallUpdate, "invalid type: integer `17`, expected a string"));
  // The list form is valid for the single field, so reading succeeds and the request gets as far
  // as the guard, which refuses the caller.
  EXPECT_EQ(world.call(kUpdateInstallUpdate, pure, json::array({"0.17.0"})).value, error("stale-client"));
  EXPECT_EQ(coordinator->state(), UpdateTaskState::idle());
}

TEST_F(UpdateWorld, EveryCommandRequiresTheCurrentMainApplicationCaller) {
  // This caller belongs to the current client but names a session, so it passes the client check
  // and fails on the resource.
  const json document = world.session_caller();
  const json stale = client::testing::ui_caller("not-the-run", {{"kind", "app"}});
  const json pure{{"kind", "pure"}};
  for (std::string_view command : {kUpdateCheckUpdate, kUpdateGetStatus, kUpdateInstallUpdate}) {
    const json payload = command == kUpdateInstallUpdate ? json{{"expectedVersion", "0.17.0"}} : json::object();
    EXPECT_EQ(world.call(command, pure, payload).value, error("stale-client")) << command;
    EXPECT_EQ(world.call(command, stale, payload).value, error("stale-client")) << command;
    EXPECT_EQ(world.call(command, document, payload).value, error("invalid-resource")) << command;
    // The caller is current and names the application; only the window it calls from is wrong.
    EXPECT_EQ(
        world.call_args(command, {{"envelope", {{"caller", world.app_caller()}, {"payload", payload}}}}, "other").value,
        error("stale-client"))
        << command;
  }
  EXPECT_EQ(lookups(), 0u);
  EXPECT_EQ(coordinator->state(), UpdateTaskState::idle());
}

TEST_F(UpdateWorld, TheStatusOfEachState) {
  // The fields depend on the state: an idle task has just its status, only a running one shows a
  // percentage, and only a failed one shows an error.
  for (const auto& [state, wire] : std::vector<std::pair<UpdateTaskState, json>>{
           {UpdateTaskState::idle(), {{"status", "idle"}}},
           {UpdateTaskState::installing("T", "0.17.0", 42),
            {{"status", "installing"}, {"taskId", "T"}, {"version", "0.17.0"}, {"percent", 42}}},
           {UpdateTaskState::installed("T", "0.17.0"),
            {{"status", "installed"}, {"taskId", "T"}, {"version", "0.17.0"}}},
           {UpdateTaskState::failed("T", "0.17.0", "rv:update-gh-missing"),
            {{"status", "failed"}, {"taskId", "T"}, {"version", "0.17.0"}, {"error", "rv:update-gh-missing"}}},
       }) {
    coordinator->set_state_for_testing(state);
    EXPECT_EQ(status().value, wire);
  }
}

TEST_F(UpdateWorld, AnInstallThroughTheCommand) {
  CapturedAnswer got = install("0.17.0");
  ASSERT_TRUE(got.ok) << got.value.dump();
  // The id is read from the coordinator, so the test does not depend on how ids are written.
  const std::string id = coordinator->state().task_id;
  EXPECT_EQ(got.value, (json{{"taskId", id}, {"version", "0.17.0"}, {"status", "installed"}}));
  std::vector<uint64_t> percents;
  for (const auto& e : world.shell.emitted()) {
    ASSERT_EQ(e.name, "v2-update-progress");
    EXPECT_EQ(e.payload["scope"], (json{{"kind", "app"}}));
    EXPECT_EQ(e.payload["payload"]["taskId"], id);
    percents.push_back(e.payload["payload"]["percent"]);
  }
  // The exact list also shows that nothing is reported twice and that no 0 is sent at the start.
  EXPECT_EQ(percents, (std::vector<uint64_t>{33, 66, 100}));
  EXPECT_EQ(status().value, (json{{"status", "installed"}, {"taskId", id}, {"version", "0.17.0"}}));

  // Afterwards: the same version at once, another refused, nothing run again.
  EXPECT_EQ(install("0.17.0").value, got.value);
  // A finished install is not replaced by another version; the refusal names the task and both
  // versions.
  EXPECT_EQ(install("0.18.0").value, error("update-install", "task " + id + " already installed 0.17.0, not 0.18.0"));
  EXPECT_EQ(updater.snapshot().downloads, 1);
  // The install asked the client for a token once and looked up no release, and the two later
  // requests did not run it again.
  EXPECT_EQ(logged(), (std::vector<std::string>{"auth token"}));
}

TEST_F(UpdateWorld, AFailedInstallIsShownAndRetriedWithANewTask) {
  // The updater now offers 0.17.1 while the page asked for 0.17.0, so the install stops at the
  // comparison.
  updater.edit([](FakeUpdaterScript& s) { s.check_answer = std::optional<std::string>("0.17.1"); });
  EXPECT_EQ(install("0.17.0").value, error("update-manifest", "expected 0.17.0, got 0.17.1"));
  const UpdateTaskState failed = coordinator->state();
  EXPECT_EQ(status().value, (json{{"status", "failed"},
                                  {"taskId", failed.task_id},
                                  {"version", "0.17.0"},
                                  {"error", "rv:update-manifest expected 0.17.0, got 0.17.1"}}));
  // The mismatch is found before the download, so there is no progress to report.
  EXPECT_TRUE(world.shell.emitted().empty());
  // An empty version is refused even though the failed task would allow a retry.
  EXPECT_EQ(install("").value, error("update-install", "expected version is empty"));
  updater.edit([](FakeUpdaterScript& s) { s.check_answer = std::optional<std::string>("0.17.0"); });
  CapturedAnswer again = install("0.17.0");
  ASSERT_TRUE(again.ok);
  // The retry is a task of its own and does not hand out the result of the failed one.
  EXPECT_NE(again.value["taskId"], failed.task_id);
}

TEST_F(UpdateWorld, RequestsDuringTheDownloadJoinTheOneTask) {
  updater.edit([](FakeUpdaterScript& s) { s.hold_download = true; });
  CapturedAnswer first, second, reloaded;
  std::thread a([&] { first = install("0.17.0"); });
  // Only from this point is the task known to be inside its download, so the requests below meet
  // it running.
  ASSERT_TRUE(updater.wait_until_held());
  EXPECT_EQ(status().value["status"], "installing");
  // Another version is refused at once instead of waiting for the running task; otherwise this
  // call would block the test before it could release the download.
  EXPECT_EQ(install("0.18.0").value["code"], "update-install");
  std::thread b([&] { second = install("0.17.0"); });
  // Threads a and b are counted; the refused request for 0.18.0 left no waiter behind.
  ASSERT_TRUE(wait_for_waiters(2));

  // The page reloads: a new client run says hello and asks again.
  const std::string run = world.page_load();
  const json caller = client::testing::ui_caller(run, {{"kind", "app"}});
  ASSERT_TRUE(world.call(client::kClientHelloCommand, caller, {{"clientRun", run}}).ok);
  std::thread c([&] { reloaded = install("0.17.0", caller); });
  // The first request and both later ones wait for the one task.
  ASSERT_TRUE(wait_for_waiters(3));
  // Released once the three requests wait, so their equal answers come from joining and not from
  // finding the install already done.
  updater.release();
  a.join();
  b.join();
  c.join();
  ASSERT_TRUE(first.ok) << first.value.dump();
  EXPECT_EQ(second.value, first.value);
  EXPECT_EQ(reloaded.value, first.value);
  const FakeUpdaterScript seen = updater.snapshot();
  // One look at the manifest and one download served three requests from two client runs.
  EXPECT_EQ(seen.checks, 1);
  EXPECT_EQ(seen.downloads, 1);
}

TEST_F(UpdateWorld, FiveRequestsOnAPoolOfTwoThreadsAreAllAnswered) {
  updater.edit([](FakeUpdaterScript& s) { s.hold_download = true; });
  // The pool has fewer threads than there are requests, and a waiting install occupies its thread.
  // The task must therefore make progress without needing one of these two threads.
  base::ThreadPool pool("requests", 2);
  std::vector<base::BlockingTask<CapturedAnswer>> requests;
  for (int i = 0; i < 5; ++i) requests.push_back(pool.spawn_blocking([&] { return install("0.17.0"); }));
  // Both pool threads hold a waiting request; the three others are queued behind them.
  ASSERT_TRUE(wait_for_waiters(2));
  // The two waiters are answered and free their threads. A queued request then finds the version
  // installed, or joins the task if it is still ending, and gets the same answer.
  updater.release();
  std::vector<json> answers;
  for (auto& r : requests) {
    // The limit turns a request that hangs into a failed test instead of a run that does not end.
    auto got = r.wait_for(30s);
    ASSERT_TRUE(got.has_value()) << "a request was never answered";
    // The outer value says that the answer came in time, this one that the pooled call itself
    // produced a result.
    ASSERT_TRUE(got->has_value());
    answers.push_back((*got)->value);
  }
  for (const json& a : answers) EXPECT_EQ(a, answers.front());
  EXPECT_EQ(answers.front()["status"], "installed");
}

// The hook may use the world because that member is built before the body of the base constructor
// runs. The path it names is not written, so no candidate can be started.
struct NoClientWorld : UpdateWorld {
  NoClientWorld()
      : UpdateWorld([this](UpdateServices& s) { s.gh_candidates = std::vector<std::string>{world.dir / "no-gh"}; }) {}
};

TEST_F(NoClientWorld, WithoutTheClientEveryWaiterHearsItIsMissing) {
  CapturedAnswer answers[3];
  std::vector<std::thread> threads;
  // Each thread writes its own array element, so no lock is needed, and the answers are read only
  // after the joins.
  for (auto& a : answers) threads.emplace_back([&] { a = install("0.17.0"); });
  for (auto& t : threads) t.join();
  for (const auto& a : answers) EXPECT_EQ(a.value, error("update-gh-missing"));
  EXPECT_EQ(coordinator->state().error, "rv:update-gh-missing");
  // The missing client ends the task before an updater is built.
  EXPECT_EQ(updater.snapshot().builds, 0);
}

// The check's own limit, 15 s: a test of its own labelled "slow" (`update_commands_slow`); the
// ordinary run skips it.
TEST_F(UpdateWorld, SlowACheckWhoseClientNeverAnswersEndsAfterFifteenSeconds) {
  if (std::getenv("SCRIVLANE_SLOW_TESTS") == nullptr) GTEST_SKIP() << "set SCRIVLANE_SLOW_TESTS to run";
  // No "go" file exists yet, so the client loops and the limit alone can end the check.
  world.dir.write("wait", "");
  const auto start = std::chrono::steady_clock::now();
  CapturedAnswer got = check();
  const auto elapsed = std::chrono::steady_clock::now() - start;
  // Lets the script end if it is still looping, before an expectation can fail.
  world.dir.write("go", "");
  EXPECT_EQ(got.value, error("update-gh-failed", "no answer after 15s"));
  EXPECT_GE(elapsed, 15s);
  // The limit must be reached but not far exceeded; the 10 s above it leave room for a slow
  // machine.
  EXPECT_LT(elapsed, 25s);
}

}  // namespace
}  // namespace scrivlane::update::commands
