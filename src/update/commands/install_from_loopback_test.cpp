// The install command over the shell's real updater: a manifest and a signed archive served by a
// loopback server, the token from a fake GitHub command-line client.
#include <sys/utsname.h>

#include <filesystem>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "client/client_hello.h"
#include "client/testing/command_world.h"
#include "platform/testing/loopback_http_server.h"
#include "platform/updater/testing/update_archive.h"
#include "update/commands/update_commands.h"
#include "update/shell_updater.h"
#include "update/testing/fake_gh.h"
#include "update/update_task_coordinator.h"

namespace scrivlane::update::commands {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using client::testing::CapturedAnswer;
using client::testing::CommandWorld;
using nlohmann::json;
using platform::testing::LoopbackHttpServer;
using platform::testing::ScriptedAnswer;

// The manifest in serve() files the archive under this name, so the tests follow the machine they
// run on instead of a fixed architecture.
std::string this_machine() {
  // The braces zero the struct: if uname fails, its result goes unread and the function returns an
  // empty string, not stray memory.
  utsname u{};
  ::uname(&u);
  return u.machine;
}

// A test calls start() and serve() before install(), because start() creates the coordinator that
// the command looks up and serve() queues the two answers an install fetches. The constructor
// prepares the disk only: an installed tree holding "old program" and, in memory, an archive
// holding "new program".
struct LoopbackInstall : ::testing::Test {
  LoopbackInstall() {
    world.add(register_update_commands);
    app = world.dir / "app";
    fs::create_directories(app + "/bin");
    world.dir.write("app/bin/scrivlane", "old program");
    world.dir.write("app/.scrivlane-install", "0.16.0\n");
    archive = platform::testing::make_tar_gz(platform::testing::program_entries("new program"));
  }

  // Manages the coordinator whose client prints `token` (none: no client anywhere).
  void start(std::optional<std::string> token = "secret-token") {
    // Nothing is written at this path, so a start without a token leaves the coordinator with a
    // candidate that does not exist.
    std::vector<std::string> gh{world.dir / "no-gh"};
    // The token sits between single quotes in the script and is an argument of printf, not its
    // format, so a percent sign or a control character comes out unchanged. A single quote in it
    // would end the quoting early.
    if (token) gh = {update::testing::write_script(world.dir, "gh", "printf '%s\\n' '" + *token + "'\n")};
    platform::UpdaterOptions options;
    options.settings.endpoints = {server.base_url() + "/manifest.json"};
    options.settings.pubkey = keys.settings_key();
    options.running_version = "0.16.0";
    options.program_path = app + "/bin/scrivlane";
    options.connect_limit = 5000ms;
    options.silence_limit = 10000ms;
    // The factory captures the options by value because it runs during an install, after start()
    // has returned and its locals are gone.
    coordinator = std::make_shared<UpdateTaskCoordinator>(
        UpdateServices{.gh_candidates = std::move(gh),
                       .make_updater = [options](platform::Shell&) { return shell_updater_builder(options); }});
    world.shell.states().manage(coordinator);
  }

  void serve(ScriptedAnswer::Framing framing = ScriptedAnswer::Framing::Length,
             std::shared_ptr<platform::testing::Gate> hold = nullptr) {
    // The signature is made from the archive as it is at this moment, so a test that wants another
    // archive must assign it before calling serve().
    json manifest = {{"version", "0.17.0"},
                     {"archives",
                      {{this_machine(),
                        {{"url", server.base_url() + "/update.tar.gz"},
                         {"signature", platform::testing::to_base64(keys.signature_file(archive))}}}}}};
    // The manifest is queued before the archive because an install learns the archive's address
    // from it.
    server.add(ScriptedAnswer::text(200, manifest.dump()));
    ScriptedAnswer body;
    body.framing = framing;
    body.hold_body = std::move(hold);
    // The body goes out in pieces of at most 100 bytes, so one download can report several
    // percentages. An archive of 250 bytes gives pieces of 100, 100 and 50, since substr stops at
    // the end.
    for (size_t at = 0; at < archive.size(); at += 100) body.pieces.push_back({archive.substr(at, 100), {}});
    server.add(std::move(body));
  }

  CapturedAnswer install(const json& caller) {
    return world.call(kUpdateInstallUpdate, caller, {{"expectedVersion", "0.17.0"}});
  }
  CapturedAnswer install() { return install(world.app_caller()); }

  std::vector<uint64_t> percents() const {
    std::vector<uint64_t> out;
    for (const auto& e : world.shell.emitted()) {
      if (e.name == "v2-update-progress") out.push_back(e.payload["payload"]["percent"]);
    }
    return out;
  }
  // Polls for up to 20 s (2000 rounds of 10 ms) and needs exactly n waiters. The lock is a
  // temporary that ends with the condition, so it is not held during the sleep and the requests
  // can register.
  bool wait_for_waiters(size_t n) {
    for (int i = 0; i < 2000; ++i) {
      if (coordinator->record()->state_lock.lock()->waiters == n) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

  CommandWorld world;
  LoopbackHttpServer server;
  platform::testing::MinisignKeys keys;
  std::string app;
  std::string archive;
  std::shared_ptr<UpdateTaskCoordinator> coordinator;
};

TEST_F(LoopbackInstall, InstallsTheSignedTreeWithRisingProgress) {
  start();
  serve();
  CapturedAnswer got = install();
  ASSERT_TRUE(got.ok) << got.value.dump();
  EXPECT_EQ(got.value["status"], "installed");
  EXPECT_EQ(platform::testing::read_text(app + "/bin/scrivlane"), "new program");
  EXPECT_TRUE(coordinator->is_installed());
  const std::vector<uint64_t> seen = percents();
  ASSERT_FALSE(seen.empty());
  // Strictly less: a percentage that is reported twice fails the test too.
  for (size_t i = 1; i < seen.size(); ++i) EXPECT_LT(seen[i - 1], seen[i]);
  EXPECT_EQ(seen.back(), 100u);
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  for (const auto& r : requests) {
    EXPECT_EQ(r.header("authorization"), std::optional<std::string>("token secret-token")) << r.target;
    EXPECT_EQ(r.header("accept"), std::optional<std::string>("application/octet-stream")) << r.target;
  }
  // Afterwards the same version is answered at once, with nothing fetched.
  EXPECT_EQ(install().value, got.value);
  // Still the manifest and the archive of the first install.
  EXPECT_EQ(server.requests().size(), 2u);
}

TEST_F(LoopbackInstall, AnArchiveWithoutALengthReportsNothingAndStillAnswers) {
  start();
  // Without a length there is no total to divide by, so no percentage can be worked out.
  serve(ScriptedAnswer::Framing::Close);
  CapturedAnswer got = install();
  ASSERT_TRUE(got.ok) << got.value.dump();
  EXPECT_TRUE(percents().empty());
  EXPECT_EQ(platform::testing::read_text(app + "/bin/scrivlane"), "new program");
}

TEST_F(LoopbackInstall, RequestsDuringTheHeldDownloadShareItsOneFetch) {
  start();
  auto hold = std::make_shared<platform::testing::Gate>();
  serve(ScriptedAnswer::Framing::Length, hold);
  CapturedAnswer first, second, reloaded;
  std::thread a([&] { first = install(); });
  // The second request is the one for the archive, so from here the first install is inside its
  // held download.
  ASSERT_TRUE(server.wait_for_requests(2));
  std::thread b([&] { second = install(); });
  // The request that started the task counts as a waiter as well: one from thread a, one from
  // thread b.
  ASSERT_TRUE(wait_for_waiters(2));
  const std::string run = world.page_load();
  const json caller = client::testing::ui_caller(run, {{"kind", "app"}});
  // The new run must say hello before its install, or its caller would not be the current client.
  ASSERT_TRUE(world.call(client::kClientHelloCommand, caller, {{"clientRun", run}}).ok);
  std::thread c([&] { reloaded = install(caller); });
  ASSERT_TRUE(wait_for_waiters(3));
  // The gate opens only once three requests wait. Opened earlier, a late one could find the
  // install finished and would not prove that it joined.
  hold->open();
  a.join();
  b.join();
  c.join();
  ASSERT_TRUE(first.ok) << first.value.dump();
  EXPECT_EQ(second.value, first.value);
  EXPECT_EQ(reloaded.value, first.value);
  EXPECT_EQ(server.requests().size(), 2u);
}

// The signature covers the archive only: an older tree signed with the release key, served under
// a manifest that announces a newer version, is refused before it replaces anything.
TEST_F(LoopbackInstall, AnOlderSignedTreeUnderANewerManifestIsRefused) {
  archive = platform::testing::make_tar_gz(platform::testing::program_entries("old release", "0.16.0"));
  start();
  serve();
  // Taken before the install, so the later comparison covers the whole tree and not just the
  // program file.
  const auto before = platform::testing::snapshot_tree(app);
  CapturedAnswer got = install();
  EXPECT_EQ(got.value, (json{{"code", "update-install"},
                             {"detail", "the archive's tree is version 0.16.0, not the announced 0.17.0"}}));
  EXPECT_EQ(platform::testing::snapshot_tree(app), before);
  EXPECT_FALSE(fs::exists(world.dir / ".app.update-staging"));
  EXPECT_EQ(coordinator->state().error,
            "rv:update-install the archive's tree is version 0.16.0, not the announced 0.17.0");
  // Both answers were fetched, so the refusal comes after the download, from the content of the
  // archive.
  EXPECT_EQ(server.requests().size(), 2u);
}

TEST_F(LoopbackInstall, WithoutTheClientNothingIsRequested) {
  start(std::nullopt);
  serve();
  CapturedAnswer answers[2];
  std::thread t([&] { answers[1] = install(); });
  answers[0] = install();
  t.join();
  // The two requests may share one task, or the second may start its own after the first has
  // failed. The answer is the same either way.
  for (const auto& a : answers) EXPECT_EQ(a.value, (json{{"code", "update-gh-missing"}}));
  EXPECT_TRUE(server.requests().empty());
  EXPECT_EQ(platform::testing::read_text(app + "/bin/scrivlane"), "old program");
}

TEST_F(LoopbackInstall, ATokenWithAControlCharacterIsRefusedUnsaid) {
  // The escape ends before the "t", which is no hexadecimal digit, so the token is "bad", the
  // character 1 and "token".
  start("bad\x01token");
  serve();
  CapturedAnswer got = install();
  EXPECT_EQ(got.value["code"], "update-builder") << got.value.dump();
  // Neither the answer nor the stored state may repeat a part of the token, so the test searches
  // both for its first three letters.
  EXPECT_EQ(got.value.dump().find("bad"), std::string::npos) << got.value.dump();
  EXPECT_EQ(coordinator->state().error.find("bad"), std::string::npos);
  EXPECT_TRUE(server.requests().empty());
}

}  // namespace
}  // namespace scrivlane::update::commands
