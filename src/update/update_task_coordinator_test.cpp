/*
 * Tests the life of the install task by running claims, the coordinator and the progress reporter
 * against one shared record. A claim creates or joins the task, progress raises its percent, and a
 * completion settles the state and releases the waiters. Further tests fix the percents reported
 * for downloaded chunks and the exact JSON of each state. The event sequence belongs to the whole
 * process, so the test that sets it also sets it back.
 */
#include "update/update_task_coordinator.h"

#include <latch>
#include <thread>

#include <gtest/gtest.h>

#include "base/thread_pool.h"
#include "client/testing/command_world.h"
#include "ipc/event_frame.h"
#include "ipc/testing/recording_emitter.h"
#include "update/download_progress.h"
#include "update/install_claim.h"
#include "update/update_progress.h"

namespace scrivlane::update {
namespace {

using Kind = UpdateTaskState::Kind;

// Gives each test its own registry, in which the run "run-1" is active, and its own idle
// coordinator.
struct ClaimFixture : ::testing::Test {
  ClaimFixture() { client::testing::make_active_client(registry, "run-1"); }

  // The defaults describe a caller the claim accepts; a test replaces the run or the resource to
  // provoke one particular refusal.
  client::VerifiedCaller caller(std::string run = "run-1", ipc::ResourceScope resource = {ipc::ResourceScope::App{}}) {
    return {client::ClientKey{"main", "main"}, std::move(run), std::move(resource)};
  }
  std::expected<InstallClaim, ipc::V2CommandError> claim(std::string_view version) {
    return claim_install_task(coordinator, registry, caller(), version);
  }

  client::BootstrapClientRegistry registry;
  UpdateTaskCoordinator coordinator{UpdateServices{.ids = base::sequential_ids()}};
};

ipc::V2CommandError install_error(std::string detail) {
  return ipc::V2CommandError::with_detail("update-install", std::move(detail));
}

TEST_F(ClaimFixture, TheTaskLifecycleWithItsTexts) {
  // Idle: a claim makes a new task.
  auto first = claim("0.17.0");
  ASSERT_TRUE(first.has_value());
  const auto* fresh = std::get_if<InstallClaim::New>(&first->value);
  ASSERT_NE(fresh, nullptr);
  const std::string id1 = fresh->task_id;
  EXPECT_EQ(id1.size(), 26u);
  EXPECT_EQ(coordinator.state(), UpdateTaskState::installing(id1, "0.17.0", 0));
  EXPECT_FALSE(coordinator.is_installed());

  // Installing: the same version joins, another is refused, an empty one is refused.
  EXPECT_EQ(claim("0.17.0"), InstallClaim{InstallClaim::Join{id1}});
  EXPECT_EQ(claim("0.18.0").error(), install_error("task " + id1 + " is already installing 0.17.0, not 0.18.0"));
  // Versions are compared byte for byte, so a leading "v" makes a different version.
  EXPECT_EQ(claim("v0.17.0").error(), install_error("task " + id1 + " is already installing 0.17.0, not v0.17.0"));
  EXPECT_EQ(claim("").error(), install_error("expected version is empty"));
  EXPECT_EQ(claim_install_task(coordinator, registry, caller("run-old"), "0.17.0").error(),
            ipc::V2CommandError::stale_client());
  EXPECT_EQ(claim_install_task(coordinator, registry,
                               caller("run-1", ipc::ResourceScope{ipc::ResourceScope::DocumentCurrent{1}}), "0.17.0")
                .error(),
            ipc::V2CommandError::invalid_resource());
  EXPECT_EQ(coordinator.state(), UpdateTaskState::installing(id1, "0.17.0", 0));

  // A completion of another task or version changes nothing.
  coordinator.complete("01HZZZZZZZZZZZZZZZZZZZZZZZ", "0.17.0", InstallOutcome{"x", "0.17.0"});
  coordinator.complete(id1, "0.17.1", InstallOutcome{id1, "0.17.1"});
  EXPECT_EQ(coordinator.state(), UpdateTaskState::installing(id1, "0.17.0", 0));
  EXPECT_TRUE(coordinator.record()->state_lock.lock()->results.empty());

  // An empty error text is recorded as the unknown failure; a waiter finds it at once.
  coordinator.complete(id1, "0.17.0", std::unexpected(std::string()));
  EXPECT_EQ(coordinator.state(), UpdateTaskState::failed(id1, "0.17.0", "rv:update-install unknown install failure"));
  EXPECT_EQ(join_install_task(coordinator, id1),
            InstallResult(std::unexpected("rv:update-install unknown install failure")));

  // Failed: the next claim of any version makes a new task, and the failed result stays.
  auto second = claim("0.17.0");
  ASSERT_TRUE(second.has_value());
  const std::string id2 = std::get<InstallClaim::New>(second->value).task_id;
  EXPECT_NE(id2, id1);
  EXPECT_EQ(coordinator.state(), UpdateTaskState::installing(id2, "0.17.0", 0));
  coordinator.complete(id2, "0.17.0", InstallOutcome{id2, "0.17.0"});
  EXPECT_EQ(coordinator.state(), UpdateTaskState::installed(id2, "0.17.0"));
  EXPECT_TRUE(coordinator.is_installed());
  // The first task's failure and the second's success are both kept, each under its own id.
  EXPECT_EQ(coordinator.record()->state_lock.lock()->results.size(), 2u);

  // Installed is final.
  const InstallClaim installed{InstallClaim::Installed{InstallOutcome{id2, "0.17.0"}}};
  EXPECT_EQ(claim("0.17.0"), installed);
  EXPECT_EQ(claim("0.18.0").error(), install_error("task " + id2 + " already installed 0.17.0, not 0.18.0"));
  // The ids match, but the state is no longer Installing, so this late failure cannot replace the
  // success.
  coordinator.complete(id2, "0.17.0", std::unexpected(std::string("rv:update-none")));
  EXPECT_EQ(coordinator.state(), UpdateTaskState::installed(id2, "0.17.0"));
}

TEST_F(ClaimFixture, TwoClaimsAtOnceMakeOneTaskAndOneJoin) {
  // Holds both threads until the two have arrived, so that their claims overlap as closely as
  // possible.
  std::latch start(2);
  std::expected<InstallClaim, ipc::V2CommandError> got[2];
  std::thread threads[2];
  for (int i = 0; i < 2; ++i) {
    threads[i] = std::thread([&, i] {
      start.arrive_and_wait();
      got[i] = claim("0.17.0");
    });
  }
  for (auto& t : threads) t.join();
  ASSERT_TRUE(got[0] && got[1]);
  // Either thread may win. If neither claim were New, the index would be 1 and std::get would
  // throw, which fails the test.
  const int fresh = std::holds_alternative<InstallClaim::New>(got[0]->value) ? 0 : 1;
  const auto& made = std::get<InstallClaim::New>(got[fresh]->value);
  EXPECT_EQ(got[1 - fresh], InstallClaim{InstallClaim::Join{made.task_id}});
}

TEST_F(ClaimFixture, WaitersOnAPoolAllReceiveTheOneResult) {
  auto got = claim("0.17.0");
  const std::string id = std::get<InstallClaim::New>(got->value).task_id;
  // With two threads for five blocking waits, at most two can wait at a time. The others run after
  // the completion and find the result in the map, since entries stay there.
  base::ThreadPool pool("waiters", 2);
  std::vector<base::BlockingTask<InstallResult>> waits;
  for (int i = 0; i < 5; ++i) waits.push_back(pool.spawn_blocking([&] { return join_install_task(coordinator, id); }));
  coordinator.complete(id, "0.17.0", InstallOutcome{id, "0.17.0"});
  for (auto& w : waits) EXPECT_EQ(w.wait(), base::TaskResult<InstallResult>(InstallOutcome{id, "0.17.0"}));
}

TEST_F(ClaimFixture, ProgressRisesStrictlyAndEndsWithTheTask) {
  auto got = claim("0.17.0");
  const std::string id = std::get<InstallClaim::New>(got->value).task_id;
  ipc::testing::RecordingEmitter emitter;
  // A known start makes the sequence numbers of the sent events predictable: 41 and 42.
  ipc::set_event_sequence_for_testing(41);
  InstallProgressReporter reporter(id, "0.17.0", coordinator,
                                   [&](const UpdateProgress& p) { emit_update_progress(emitter, p); });
  InstallProgressReporter other_version(id, "0.17.1", coordinator,
                                        [&](const UpdateProgress& p) { emit_update_progress(emitter, p); });
  // The stored percent starts at 0, so 0 is refused; 37 is sent and its repeat refused; 50 is
  // sent; 40 is below 50, and 101 is above 100.
  for (uint64_t p : {0, 37, 37, 50, 40, 101}) reporter(p);
  other_version(60);
  EXPECT_EQ(coordinator.state().percent, 50u);
  coordinator.complete(id, "0.17.0", InstallOutcome{id, "0.17.0"});
  // 60 is above the stored 50 and would be sent if the task were still Installing.
  reporter(60);
  ipc::set_event_sequence_for_testing(1);

  auto events = emitter.events();
  // Had a refused percent used up a sequence number, the second event would not be 42.
  ASSERT_EQ(events.size(), 2u);
  for (const auto& e : events) EXPECT_EQ(e.name, "v2-update-progress");
  EXPECT_EQ(events[0].payload, R"({"eventSeq":41,"scope":{"kind":"app"},"payload":{"taskId":")" + id +
                                   R"(","version":"0.17.0","percent":37}})");
  EXPECT_EQ(events[1].json()["payload"]["percent"], 50);
  EXPECT_EQ(events[1].json()["eventSeq"], 42);
}

TEST(DownloadProgress, ReportsEachNewWholePercentOfTheStatedTotal) {
  struct Case {
    std::vector<uint64_t> chunks;
    std::optional<uint64_t> total;
    std::vector<uint64_t> reported;
  };
  // Percents are rounded down and 0 is not reported: 333 and 666 of 1000 give 33 and 66, while 1,
  // 2 and 3 of 1000 give nothing. In the 10, 1, 989 case the second chunk stays at 1 percent and
  // is silent. A total of 0 gives 100 once, 1200 of 1000 is held at 100, and without a total
  // nothing is reported.
  for (const Case& c : std::vector<Case>{
           {{333, 333, 334}, 1000, {33, 66, 100}},
           {{5, 5}, 0, {100}},
           {{1}, 1, {100}},
           {{0, 1}, 1, {100}},
           {{400, 400, 400}, std::nullopt, {}},
           {{1, 1, 1, 997}, 1000, {100}},
           {{10, 1, 989}, 1000, {1, 100}},
           {{600, 600}, 1000, {60, 100}},
       }) {
    std::vector<uint64_t> reported;
    DownloadProgress progress([&](uint64_t p) { reported.push_back(p); });
    for (uint64_t n : c.chunks) progress.on_chunk(n, c.total);
    EXPECT_EQ(reported, c.reported) << ::testing::PrintToString(c.chunks);
  }
}

// Whole strings are compared, so a change in member order or spacing fails as well as a changed
// value.
TEST(UpdateTaskState, WireFormsByteForByte) {
  EXPECT_EQ(update_task_state_json(UpdateTaskState::idle()), R"({"status":"idle"})");
  EXPECT_EQ(update_task_state_json(UpdateTaskState::installing("T", "0.17.0", 42)),
            R"({"status":"installing","taskId":"T","version":"0.17.0","percent":42})");
  EXPECT_EQ(update_task_state_json(UpdateTaskState::installed("T", "0.17.0")),
            R"({"status":"installed","taskId":"T","version":"0.17.0"})");
  EXPECT_EQ(update_task_state_json(UpdateTaskState::failed("T", "0.17.0", "rv:update-none")),
            R"({"status":"failed","taskId":"T","version":"0.17.0","error":"rv:update-none"})");
}

}  // namespace
}  // namespace scrivlane::update
