#include "quit/platform_commands.h"

#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "client/client_hello.h"
#include "client/operation_journal.h"
#include "client/testing/command_world.h"
#include "lifecycle/lifecycle_commands.h"
#include "lifecycle/transition_backend.h"
#include "quit/read_clipboard.h"
#include "quit/relaunch.h"
#include "update/update_task_coordinator.h"

namespace scrivlane::quit {
namespace {

using nlohmann::json;

json code(std::string_view c) { return {{"code", c}}; }
json code(std::string_view c, std::string_view detail) { return {{"code", c}, {"detail", detail}}; }

class PlatformCommandsTest : public ::testing::Test {
 protected:
  PlatformCommandsTest() {
    world.add(register_platform_commands);
    world.add(lifecycle::register_lifecycle_commands);
    world.shell.states().manage(updates);
    world.shell.states().manage(relaunch);
    world.shell.states().manage(std::make_shared<lifecycle::LifecycleCoordinator>());
  }

  json op(uint64_t sequence, const std::string& run = "") const {
    return {{"clientRun", run.empty() ? world.client_run() : run}, {"sequence", sequence}};
  }
  // A record of the operation in the journal, committed completely with `action` (or aborted).
  void record(const json& operation, store::TransitionAction action, bool aborted = false) {
    auto id = *ipc::read_operation_id(operation);
    const client::TransitionOutcome outcome =
        aborted ? client::TransitionOutcome{client::TransitionOutcome::Aborted{}}
                : client::TransitionOutcome{client::TransitionOutcome::Committed{action, std::nullopt, {}, {}}};
    client::OperationStatus status;
    if (aborted) {
      status.value = client::OperationStatus::Aborted{std::make_shared<const client::TransitionOutcome>(outcome)};
    } else {
      status.value =
          client::OperationStatus::CommittedComplete{std::make_shared<const client::TransitionOutcome>(outcome)};
    }
    client::insert_operation_record(world.registry->journal, id, "sha256:f", std::move(status));
  }
  client::testing::CapturedAnswer relaunch_of(const json& operation, json caller = nullptr) {
    if (caller.is_null()) caller = world.app_caller();
    return world.call(kRelaunchCommand, caller, {{"operation", operation}});
  }
  client::testing::CapturedAnswer ack(const json& operation) {
    return world.call(lifecycle::kTransitionAckCommand, world.app_caller(),
                      {{"clientRun", world.client_run()}, {"operation", operation}});
  }
  void install_update() { updates->set_installed_for_testing("01J00000000000000000000000", "2.0.0"); }

  client::testing::CommandWorld world;
  std::shared_ptr<update::UpdateTaskCoordinator> updates = std::make_shared<update::UpdateTaskCoordinator>();
  std::shared_ptr<RelaunchCoordinator> relaunch = std::make_shared<RelaunchCoordinator>();
};

TEST_F(PlatformCommandsTest, TheClipboardAnswersItsTextOrTheEmptyString) {
  auto read = [&](json caller) { return world.call(kReadClipboardCommand, caller, json::object()); };
  auto empty = read(world.app_caller());
  ASSERT_TRUE(empty.ok);
  EXPECT_EQ(empty.value, "");  // a string, never null
  world.shell.set_clipboard("Zitat \"eins\"\n");
  EXPECT_EQ(read(world.app_caller()).value, "Zitat \"eins\"\n");
  world.shell.set_clipboard(std::nullopt);  // nothing that is text
  EXPECT_EQ(read(world.app_caller()).value, "");
  EXPECT_EQ(read(client::testing::ui_caller("9:other", {{"kind", "app"}})).value, code("stale-client"));
  EXPECT_EQ(read(world.session_caller()).value, code("invalid-resource"));
  auto refused = world.call(kReadClipboardCommand, world.app_caller(), {{"x", 1}});
  EXPECT_EQ(refused.value,
            "invalid args `envelope` for command `v2_platform_read_clipboard`: unknown field `x`, there are no fields");
}

TEST_F(PlatformCommandsTest, RelaunchChecksRunInTheirOrder) {
  // An operation of another client run is refused before anything else, even with no update.
  EXPECT_EQ(relaunch_of(op(1, "9:other")).value, code("stale-client"));
  // A completed restart-update needs an installed update.
  record(op(1), store::TransitionAction::RestartUpdate);
  EXPECT_EQ(relaunch_of(op(1)).value,
            code("update-install", "relaunch requires process-owned Installed update authority"));
  // Anything else is not complete, installed update or not.
  const std::string not_complete = "relaunch requires a current CommittedComplete restart-update";
  record(op(2), store::TransitionAction::Open);
  record(op(3), store::TransitionAction::RestartUpdate, /*aborted=*/true);
  EXPECT_EQ(relaunch_of(op(2)).value, code("not-complete", not_complete));
  install_update();
  for (uint64_t s : {2, 3, 4}) EXPECT_EQ(relaunch_of(op(s)).value, code("not-complete", not_complete)) << s;
  EXPECT_EQ(world.shell.restarts(), 0);
  EXPECT_EQ(*relaunch->state.lock(), RelaunchState{});

  // The refusals of the caller guards.
  EXPECT_EQ(relaunch_of(op(1), world.session_caller()).value, code("invalid-resource"));
  EXPECT_EQ(relaunch_of(op(1, "9:other"), client::testing::ui_caller("9:other", {{"kind", "app"}})).value,
            code("stale-client"));

  // Accepted once: the restart is asked for and the state keeps the operation.
  auto accepted = relaunch_of(op(1));
  EXPECT_TRUE(accepted.ok);
  EXPECT_EQ(world.shell.restarts(), 1);
  EXPECT_EQ(*relaunch->state.lock(), (RelaunchState{RelaunchState::Executing{*ipc::read_operation_id(op(1))}}));
  // A second relaunch: the executing one wins over "not-complete".
  EXPECT_EQ(relaunch_of(op(1)).value, code("operation-capacity", "the relaunch effect is already executing"));
  EXPECT_EQ(relaunch_of(op(2)).value,
            code("operation-id-conflict", "a different relaunch capability was already consumed"));
  EXPECT_EQ(relaunch_of(op(9)).value,
            code("operation-id-conflict", "a different relaunch capability was already consumed"));
  // Still an unauthorised operation first.
  EXPECT_EQ(relaunch_of(op(1, "9:other")).value, code("stale-client"));
  EXPECT_EQ(world.shell.restarts(), 1);
}

TEST_F(PlatformCommandsTest, AnAcknowledgedRestartPassesWhileItIsTheRetainedAcknowledgement) {
  install_update();
  record(op(1), store::TransitionAction::RestartUpdate);
  record(op(2), store::TransitionAction::RestartUpdate);
  ASSERT_TRUE(ack(op(1)).ok);  // retired: no record left, but retained
  // A second acknowledged restart replaces it.
  ASSERT_TRUE(ack(op(2)).ok);
  EXPECT_EQ(relaunch_of(op(1)).value["code"], "not-complete");
  EXPECT_TRUE(relaunch_of(op(2)).ok);
  EXPECT_EQ(world.shell.restarts(), 1);
}

TEST_F(PlatformCommandsTest, APreviousPageOperationPassesOnlyThroughTheLease) {
  install_update();
  const std::string old_run = world.client_run();
  record(op(1), store::TransitionAction::RestartUpdate);
  // The reload retires the old run into a lease, which the next page's hello claims.
  const std::string next = world.page_load();
  const json next_caller = client::testing::ui_caller(next, {{"kind", "app"}});
  ASSERT_TRUE(world.call(client::kClientHelloCommand, next_caller, {{"clientRun", next}}).ok);
  // An operation of the old run that the lease does not list stays another run's.
  EXPECT_EQ(relaunch_of(op(5, old_run), next_caller).value, code("stale-client"));
  EXPECT_EQ(relaunch_of(op(1, old_run)).value, code("stale-client"));  // the old page itself is retired
  EXPECT_TRUE(relaunch_of(op(1, old_run), next_caller).ok);
  EXPECT_EQ(world.shell.restarts(), 1);
}

}  // namespace
}  // namespace scrivlane::quit
