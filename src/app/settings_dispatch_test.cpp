// The settings family behind the dispatcher, the core's invoke boundary: a body that throws
// under SettingsState is answered as a panic, and the poisoned lock answers every later call.
#include <memory>
#include <stdexcept>

#include <gtest/gtest.h>

#include "app/dispatcher.h"
#include "client/testing/command_world.h"
#include "platform/app_folder.h"
#include "platform/fault_plan.h"
#include "platform/shell/testing/invocation.h"
#include "platform/testing/memory_secret_store.h"
#include "settings/commands/settings_commands.h"
#include "settings/settings_state.h"

namespace scrivlane::app {
namespace {

using nlohmann::json;

// One failing write poisons the settings lock, and two later commands then meet that lock with no
// fault active.
TEST(SettingsDispatchTest, ThrowUnderTheLockAnswersInternalPanic) {
  client::testing::CommandWorld world;
  world.add(settings::commands::register_settings_commands);
  world.shell.states().manage(std::make_shared<settings::SettingsState>());
  platform::testing::ScopedMemorySecretStore keys;
  auto previous = platform::set_app_folder_resolver_for_testing(
      [folder = world.dir / "app"] { return base::Result<std::string>(folder); });
  // The table belongs to `world`, so the deleter does nothing; the dispatcher is declared later
  // and is destroyed before it.
  const Dispatcher dispatcher(std::shared_ptr<const ipc::CommandTable>(&world.table, [](const ipc::CommandTable*) {}));
  auto dispatch = [&](const std::string& command, json payload) {
    platform::testing::CapturedAnswer answer;
    json args = {{"envelope", {{"caller", world.app_caller()}, {"payload", std::move(payload)}}}};
    // The answer is read as soon as dispatch returns, which works only for commands that run
    // synchronously.
    EXPECT_TRUE(dispatcher.dispatch(platform::testing::make_invocation(command, std::move(args), answer), world.shell));
    return answer.value;
  };
  {
    // The plan ends with this block, so the failures checked afterwards come from the poisoned
    // lock and not from the fault.
    platform::ScopedFaultPlan plan;
    platform::FaultRule rule;
    rule.op = platform::FileOp::Write;
    rule.path_part = ".tmp~";
    // The exception starts inside the write of a file whose path contains ".tmp~", while the
    // command holds the settings lock.
    rule.on_fire = [] { throw std::runtime_error("disk exploded"); };
    plan.add(std::move(rule));
    EXPECT_EQ(dispatch("v2_settings_write", {{"agent", "codex"}}),
              (json{{"code", "internal-panic"}, {"detail", "v2_settings_write: disk exploded"}}));
  }
  // There is no "detail" here: the command itself answers for the poisoned lock, whereas the
  // dispatcher's catch would add the command name and text.
  EXPECT_EQ(dispatch("v2_settings_read", json::object()), (json{{"code", "internal-panic"}}));
  EXPECT_EQ(dispatch("v2_settings_list_models", {{"agent", "claude-code"}}), (json{{"code", "internal-panic"}}));
  platform::set_app_folder_resolver_for_testing(std::move(previous));
}

}  // namespace
}  // namespace scrivlane::app
