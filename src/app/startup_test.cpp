#include "app/startup.h"

#include <pthread.h>

#include <gtest/gtest.h>

#include "app/process_entry.h"
#include "client/client_bootstrap_script.h"
#include "discussions/pane_registry.h"
#include "engines/discuss_state.h"
#include "mutation/capture_revision_state.h"
#include "platform/shell/headless_shell.h"
#include "quit/quit_coordinator.h"
#include "store/doc_state.h"

namespace scrivlane::app {
namespace {

TEST(ProcessEntry, OnlyTheExactFlagAsFirstArgumentSelectsTheApiEngine) {
  using V = std::vector<std::string_view>;
  const std::pair<V, ProcessMode> cases[] = {
      {{}, ProcessMode::Desktop},
      {{"scrivlane"}, ProcessMode::Desktop},
      {{"scrivlane", "--rv-api-engine"}, ProcessMode::ApiEngine},
      {{"scrivlane", "--rv-api-engine", "x", "y"}, ProcessMode::ApiEngine},
      {{"scrivlane", "x", "--rv-api-engine"}, ProcessMode::Desktop},
      {{"scrivlane", "--rv-api-engine=1"}, ProcessMode::Desktop},
      {{"scrivlane", "--RV-API-ENGINE"}, ProcessMode::Desktop},
      {{"scrivlane", "--rv-api-engine "}, ProcessMode::Desktop},
  };
  for (const auto& [args, want] : cases) EXPECT_EQ(select_process_mode(args), want) << args.size();
}

TEST(Startup, ConfiguresTheShellAndRefusesAStateRegisteredTwice) {
  platform::HeadlessShell shell(nullptr, 1);
  shell.append_init_script("(function () {})()");
  auto table = build_command_table();
  ASSERT_TRUE(table.has_value());
  ASSERT_TRUE(configure_desktop_shell(shell, *table).has_value());
  EXPECT_EQ(shell.init_script(), "(function () {})()" + std::string(client::client_bootstrap_script()));
  EXPECT_NE(shell.states().try_get<store::DocState>(), nullptr);
  EXPECT_NE(shell.states().try_get<engines::DiscussState>(), nullptr);
  EXPECT_NE(shell.states().try_get<discussions::DiscussionPaneRegistry>(), nullptr);
  auto quit = shell.states().try_get<quit::QuitCoordinator>();
  ASSERT_NE(quit, nullptr);
  EXPECT_EQ(quit->data.lock()->state, quit::QuitState{});
  EXPECT_EQ(quit->data.lock()->next_generation, 1u);
  auto revisions = shell.states().try_get<mutation::CaptureRevisionState>();
  ASSERT_NE(revisions, nullptr);
  EXPECT_EQ(revisions->lock()->capacity, mutation::kCaptureLedgerCapacity);

  auto again = register_managed_states(shell);
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().text(), "managed state scrivlane::store::DocWatcher is already registered");
}

TEST(Startup, BigStackThreadHasItsStackAndReportsAPanic) {
  size_t stack = 0;
  auto ok = run_on_big_stack(8u << 20, [&] {
    pthread_attr_t attr;
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstacksize(&attr, &stack);
    pthread_attr_destroy(&attr);
  });
  EXPECT_FALSE(ok.has_value());
  EXPECT_GE(stack, 8u << 20);
  auto failed = run_on_big_stack(8u << 20, [] { throw std::runtime_error("no assets"); });
  ASSERT_TRUE(failed.has_value());
  EXPECT_FALSE(failed->thread_not_created);
  EXPECT_EQ(failed->text, "no assets");
}

}  // namespace
}  // namespace scrivlane::app
