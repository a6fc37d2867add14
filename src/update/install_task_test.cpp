/*
 * Runs the install task from claim to recorded result, with a fake updater in place of the shell's
 * and shell scripts in place of the GitHub client. The fixture claims version 0.17.0, starts the
 * task on its own thread and joins it, so a test reads the coordinator's state and the updater's
 * counters only after the end is recorded. The tests cover a full install, the text left by each
 * failing step, failures of the client, an empty token, and a task whose thread cannot start.
 */
#include "update/install_task.h"

#include <cerrno>

#include <gtest/gtest.h>

#include "base/named_thread.h"
#include "client/testing/command_world.h"
#include "platform/shell/testing/fake_shell.h"
#include "platform/testing/temp_dir.h"
#include "update/install_claim.h"
#include "update/testing/fake_gh.h"
#include "update/testing/fake_updater.h"

namespace scrivlane::update {
namespace {

using testing::FakeUpdater;
using testing::FakeUpdaterScript;

// Each test gets a fresh folder and shell; the folder holds the scripts, so it has to live until
// the task has run them.
struct InstallFixture : ::testing::Test {
  InstallFixture() {
    // The script exits with 3 for arguments other than "auth token", so a wrong call fails the
    // install. The blanks and newline around its output make the header check in the first test
    // prove the trimming.
    token = testing::write_script(dir, "gh", "[ \"$1 $2\" = 'auth token' ] || exit 3\nprintf '  secret-token\\n'\n");
  }

  // The factory points back at `updater`, so the updater must outlive the tasks started through
  // this coordinator. The sequential ids keep task ids predictable.
  UpdateTaskCoordinator coordinator_for(FakeUpdater& updater, std::vector<std::string> gh) {
    return UpdateTaskCoordinator(UpdateServices{
        .gh_candidates = std::move(gh), .make_updater = updater.factory(), .ids = base::sequential_ids()});
  }

  // Claims 0.17.0, starts its task and waits for its result.
  InstallResult install(const UpdateTaskCoordinator& coordinator, std::vector<uint64_t>* percents = nullptr) {
    client::BootstrapClientRegistry registry;
    client::testing::make_active_client(registry, "run");
    // The claim names the same run, "run", that was just made active in the registry, and asks for
    // the application scope.
    auto claim = claim_install_task(coordinator, registry,
                                    {client::ClientKey{"main", "main"}, "run", {ipc::ResourceScope::App{}}}, "0.17.0");
    EXPECT_TRUE(claim.has_value());
    // std::get throws when the claim holds another alternative, so a coordinator that already has
    // a task ends the test here instead of starting a second one.
    const auto& fresh = std::get<InstallClaim::New>(claim->value);
    // Shared with the emitter, because the detached thread may still own its closure after this
    // function has returned.
    auto seen = std::make_shared<std::vector<uint64_t>>();
    start_install_task(shell, coordinator, fresh.task_id, fresh.version,
                       [seen](const UpdateProgress& p) { seen->push_back(p.percent); });
    // Blocks until the task or its guard has recorded a result for this id; this also covers a
    // thread that never started.
    InstallResult result = join_install_task(coordinator, fresh.task_id);
    if (percents) *percents = *seen;  // the task recorded its end after its last report
    return result;
  }

  platform::testing::TempDir dir;
  platform::testing::FakeShell shell;
  std::string token;
};

// The successful path: the defaults of the fake announce 0.17.0, the version the fixture claims,
// so no step fails.
TEST_F(InstallFixture, AnInstallSendsTheHeadersReportsProgressAndEndsInstalled) {
  FakeUpdater updater;
  // The first candidate does not exist, so the install succeeds only if the client search goes on
  // to the second.
  auto coordinator = coordinator_for(updater, {dir / "no-gh", token});
  std::vector<uint64_t> percents;
  InstallResult result = install(coordinator, &percents);
  ASSERT_TRUE(result.has_value()) << result.error();
  const UpdateTaskState state = coordinator.state();
  EXPECT_EQ(*result, (InstallOutcome{state.task_id, "0.17.0", "installed"}));
  EXPECT_EQ(state.kind, UpdateTaskState::Kind::Installed);
  // The fake sends 333, 333 and 334 of 1000 bytes: 333 gives 33, 666 gives 66 and 1000 gives 100,
  // each rounded down.
  EXPECT_EQ(percents, (std::vector<uint64_t>{33, 66, 100}));
  const FakeUpdaterScript seen = updater.snapshot();
  EXPECT_EQ(seen.headers, (std::vector<std::pair<std::string, std::string>>{{"authorization", "token secret-token"},
                                                                            {"accept", "application/octet-stream"}}));
  EXPECT_EQ(seen.installs, 1);
}

// Breaks one step per case and checks both the answered error and the recorded one. Plain messages
// such as "no endpoint" gain the code of their step, while messages that already start with a code
// must not get a second one.
TEST_F(InstallFixture, EachStepFailsWithItsText) {
  struct Case {
    std::function<void(FakeUpdaterScript&)> setup;
    std::string error;
    int downloads;
  };
  // The last two cases are less obvious. An empty install message still yields the non-empty text
  // "rv:update-install " with its trailing blank, so the task's replacement for an empty error
  // text does not apply. A check that throws unwinds the task, and its guard, still armed, records
  // the cancellation.
  const std::vector<Case> cases = {
      {[](FakeUpdaterScript& s) { s.refused_header = "authorization"; },
       "rv:update-builder invalid header authorization", 0},
      {[](FakeUpdaterScript& s) { s.build_error = "rv:update-builder no install folder"; },
       "rv:update-builder no install folder", 0},
      {[](FakeUpdaterScript& s) { s.build_error = "no endpoint"; }, "rv:update-builder no endpoint", 0},
      {[](FakeUpdaterScript& s) { s.check_answer = base::fail("rv:update-manifest status 404"); },
       "rv:update-manifest status 404", 0},
      {[](FakeUpdaterScript& s) { s.check_answer = std::optional<std::string>(); }, "rv:update-none", 0},
      {[](FakeUpdaterScript& s) { s.check_answer = std::optional<std::string>("0.17.1"); },
       "rv:update-manifest expected 0.17.0, got 0.17.1", 0},
      {[](FakeUpdaterScript& s) { s.download_error = "Download request failed with status: 404"; },
       "rv:update-install Download request failed with status: 404", 1},
      {[](FakeUpdaterScript& s) { s.install_error = "rv:update-install the tree could not be swapped"; },
       "rv:update-install the tree could not be swapped", 1},
      {[](FakeUpdaterScript& s) { s.install_error = ""; }, "rv:update-install ", 1},
      {[](FakeUpdaterScript& s) { s.check_throws = true; }, "rv:update-install install task was cancelled", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    // A new updater and coordinator per case, so counters start at zero and the claim meets no
    // earlier task.
    FakeUpdater updater;
    updater.edit(c.setup);
    auto coordinator = coordinator_for(updater, {token});
    std::vector<uint64_t> percents;
    InstallResult result = install(coordinator, &percents);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), c.error);
    EXPECT_EQ(coordinator.state().kind, UpdateTaskState::Kind::Failed);
    EXPECT_EQ(coordinator.state().error, c.error);
    // Tells where the task stopped: 0 means it ended before the download, as with the announced
    // 0.17.1, and 1 means the download was at least tried.
    EXPECT_EQ(updater.snapshot().downloads, c.downloads);
    // Progress comes from downloaded chunks alone, so without a download there must be none. The
    // install failures come after a complete download and may have reported.
    if (c.downloads == 0) {
      EXPECT_TRUE(percents.empty());
    }
  }
}

// Covers a client that cannot be found and one that exits with 1; in the second case its standard
// error, without the final newline, becomes the detail.
TEST_F(InstallFixture, TheClientsFailuresEndTheTaskBeforeTheUpdater) {
  const std::string failing = testing::write_script(dir, "failing", "echo 'not logged in' >&2\nexit 1\n");
  for (const auto& [gh, error] : std::vector<std::pair<std::vector<std::string>, std::string>>{
           {{dir / "none"}, "rv:update-gh-missing"}, {{failing}, "rv:update-gh-failed not logged in"}}) {
    FakeUpdater updater;
    auto coordinator = coordinator_for(updater, gh);
    EXPECT_EQ(install(coordinator), InstallResult(std::unexpected(error)));
    // The token is fetched before a builder is asked to build, so a client failure must leave the
    // updater unbuilt.
    EXPECT_EQ(updater.snapshot().builds, 0);
  }
}

// A client that succeeds without output gives an empty token, and the task goes on with it.
TEST_F(InstallFixture, AnEmptyTokenIsNotRefused) {
  const std::string empty = testing::write_script(dir, "empty", "exit 0\n");
  FakeUpdater updater;
  // The build failure ends the task right after the headers, which is enough to inspect them and
  // shows that the empty token got that far.
  updater.edit([](FakeUpdaterScript& s) { s.build_error = "rv:update-builder empty"; });
  auto coordinator = coordinator_for(updater, {empty});
  EXPECT_EQ(install(coordinator), InstallResult(std::unexpected("rv:update-builder empty")));
  // Authorization is added first, so front() is its header: the prefix "token " followed by
  // nothing.
  EXPECT_EQ(updater.snapshot().headers.front().second, "token ");
}

// The start failure destroys the closure with its guard still armed, and the guard's record is
// what lets the join inside install() return.
TEST_F(InstallFixture, ATaskDroppedUnrunRecordsItsCancellation) {
  FakeUpdater updater;
  auto coordinator = coordinator_for(updater, {token});
  base::set_thread_start_failure_for_testing(EAGAIN);
  InstallResult result = install(coordinator);
  // The forced failure is not tied to this test's objects, so it is cleared before the checks;
  // otherwise later thread starts would fail too.
  base::set_thread_start_failure_for_testing(0);
  EXPECT_EQ(result, InstallResult(std::unexpected("rv:update-install install task was cancelled")));
  EXPECT_EQ(updater.snapshot().builds, 0);
}

}  // namespace
}  // namespace scrivlane::update
