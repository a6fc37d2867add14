/*
 * Covers the start-up from the choice of process mode to a whole headless start that fails. The
 * shell test configures a headless shell without building or running it, then reads back the
 * script, states and plugins it now holds. The failing start goes through run_headless_desktop
 * with its own configuration builder, and the last test calls the big-stack helper directly.
 */
#include "app/startup.h"

#include <pthread.h>

#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "app/headless_desktop.h"
#include "app/process_entry.h"
#include "client/client_bootstrap_script.h"
#include "config/generated_context.h"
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
  // The flag counts only at index 1 and only as a whole word. An empty list or a lone program name
  // gives Desktop, what follows the flag is ignored, and a suffix, capitals or a trailing space
  // stop the match.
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
  // With a script already there, the check below shows that the bootstrap is appended after it and
  // does not replace it.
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

  // The four plugins, in their order, the window state keeping size, position and maximised only.
  std::vector<std::string_view> plugins;
  for (const platform::ShellPlugin& p : shell.plugins()) plugins.push_back(platform::plugin_name(p));
  EXPECT_EQ(plugins, (std::vector<std::string_view>{"dialogs", "opener", "updater", "window-state"}));
  // std::get throws unless index 3 holds the window-state plugin, so this line relies on the order
  // checked just above.
  const platform::WindowStateSettings& kept = std::get<platform::WindowStatePlugin>(shell.plugins()[3]).settings;
  EXPECT_EQ(kept.states, (platform::WindowStateFlags{.size = true,
                                                     .position = true,
                                                     .maximized = true,
                                                     .visible = false,
                                                     .decorations = false,
                                                     .fullscreen = false}));
  EXPECT_EQ(kept.file_name, ".window-state.json");
  EXPECT_TRUE(kept.denylist.empty());
  EXPECT_FALSE(kept.skip_initial_state);

  // configure_desktop_shell has already registered the states in this shell, so a second pass must
  // clash.
  auto again = register_managed_states(shell);
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().text(), "managed state scrivlane::store::DocWatcher is already registered");
}

TEST(Startup, AGrantNamingAnUnknownFacilityEndsTheStartWith101) {
  std::istringstream in;
  std::ostringstream out;
  // Not a status the test expects, so 101 below has to come from the start itself.
  int code = -1;
  ::testing::internal::CaptureStderr();
  // On a thread of its own: the start blocks the exit signals in the thread that runs it.
  std::thread start([&] {
    code = run_headless_desktop(in, out, [](std::string_view scheme) {
      const std::string_view names[] = {"dialog.message", "dialog.nope"};
      return config::generated_context(scheme, names);
    });
  });
  // Joining first makes code and out safe to read here, and keeps the capture open until the start
  // has written its error line.
  start.join();
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(code, 101);
  EXPECT_NE(err.find("unknown facility `dialog.nope` in the grant"), std::string::npos) << err;
  EXPECT_EQ(out.str(), "");  // no shell ran
}

TEST(Startup, BigStackThreadHasItsStackAndReportsAPanic) {
  size_t stack = 0;
  auto ok = run_on_big_stack(8u << 20, [&] {
    pthread_attr_t attr;
    // Reads the attributes of the running thread, so the size is the one really given and not the
    // one asked for.
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstacksize(&attr, &stack);
    pthread_attr_destroy(&attr);
  });
  // An empty optional means success.
  EXPECT_FALSE(ok.has_value());
  // 8u << 20 is 8 * 1,048,576 = 8,388,608 bytes; a larger stack also passes.
  EXPECT_GE(stack, 8u << 20);
  // An exception leaving a thread's function would end the process, so the helper has to carry its
  // text back to the caller.
  auto failed = run_on_big_stack(8u << 20, [] { throw std::runtime_error("no assets"); });
  ASSERT_TRUE(failed.has_value());
  EXPECT_FALSE(failed->thread_not_created);
  EXPECT_EQ(failed->text, "no assets");
}

}  // namespace
}  // namespace scrivlane::app
