/*
 * Runs the setup step on headless shells whose loop never starts and checks what it leaves behind:
 * managed states, named threads, the application folder and the error texts. A test that expects
 * success calls register_managed_states first, because the setup looks up states registered there.
 * The application folder resolver and the thread-start failure are process-wide, so each test puts
 * them back right after the setup call. Threads started by one test can still run during the next,
 * which matters wherever threads are counted.
 */
#include "app/setup_app.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "app/startup.h"
#include "base/named_thread.h"
#include "client/published_context.h"
#include "lifecycle/transition_backend.h"
#include "platform/app_folder.h"
#include "platform/shell/headless_shell.h"
#include "platform/shell/shell_command_support.h"
#include "platform/testing/temp_dir.h"
#include "quit/emergency_exit.h"
#include "store/snapshot_delivery.h"

namespace scrivlane::app {
namespace {

TEST(BridgeFailureDialog, CarriesTheFailureInPlaceInBothLanguages) {
  platform::HeadlessShell shell(nullptr, 1);
  ASSERT_TRUE(shell.build({"Scrivlane", "0", "id", {{"main", "main", "Scrivlane", ""}}}).has_value());
  // The "{}" inside the failure text has to come out unchanged, which shows that the text is
  // inserted as an argument and not read as a format string.
  auto en =
      bridge_failure_dialog(shell, "cannot listen on the loopback interface: busy {}", platform::UiLanguage::English);
  EXPECT_EQ(en.title, "Dictation bridge did not start");
  EXPECT_EQ(en.message,
            "varek cannot send dictated text into Scrivlane right now: cannot listen on the loopback interface: busy "
            "{}\n\nWriting is unaffected. Reopening Scrivlane tries again.");
  EXPECT_EQ(en.level, platform::DialogLevel::Warning);
  EXPECT_EQ(en.parent_window, "main");
  auto zh = bridge_failure_dialog(shell, "x", platform::UiLanguage::Chinese);
  EXPECT_EQ(zh.title, "听写接口没有启动");
  EXPECT_EQ(zh.message, "varek 暂时无法把听写的文字送进墨岚：x\n\n写作不受影响。重新打开墨岚会再试一次。");

  // Built with an empty window list, so there is no "main" to attach the dialog to and
  // parent_window stays empty.
  platform::HeadlessShell windowless(nullptr, 1);
  ASSERT_TRUE(windowless.build({"Scrivlane", "0", "id", {}}).has_value());
  EXPECT_EQ(bridge_failure_dialog(windowless, "x", platform::UiLanguage::English).parent_window, std::nullopt);
}

// Threads of this process whose kernel name is `name` cut to 15 bytes.
int threads_named(std::string_view name) {
  // The names are compared in their cut form: "document-snapshot-delivery" is seen by the kernel
  // as "document-snapsh".
  const std::string want = base::kernel_thread_name(name);
  int n = 0;
  DIR* dir = opendir("/proc/self/task");
  while (dirent* e = readdir(dir)) {
    std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
    std::string line;
    // A thread that ends while the directory is being read leaves no line to read and is not
    // counted.
    if (std::getline(comm, line) && line == want) ++n;
  }
  closedir(dir);
  return n;
}

TEST(SetupApp, StartsTheSnapshotDeliveryThreadOnce) {
  // The bridge the setup starts writes into a temporary application folder.
  platform::testing::TempDir dir;
  // The resolver refers to `dir`, so it must be replaced again before `dir` goes out of scope.
  auto previous =
      platform::set_app_folder_resolver_for_testing([&]() -> base::Result<std::string> { return dir.path(); });
  auto shell = std::make_shared<platform::HeadlessShell>(nullptr, 1);
  ASSERT_TRUE(register_managed_states(*shell).has_value());
  // The exact count of 1 at the end rests on starting from zero; the drain test, which cannot rely
  // on that, compares with an earlier count.
  ASSERT_EQ(threads_named("document-snapshot-delivery"), 0);
  ASSERT_TRUE(setup_app(*shell).has_value());
  platform::set_app_folder_resolver_for_testing(std::move(previous));
  EXPECT_TRUE(shell->states().has<quit::EmergencyExitCoordinator>());
  // A second setup finds the coordinator managed and replaces nothing, starts nothing.
  auto again = setup_app(*shell);
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().text(), "lifecycle coordinator was already managed");
  // The thread names itself once it runs.
  for (int i = 0; i < 200 && threads_named("document-snapshot-delivery") == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(threads_named("document-snapshot-delivery"), 1);

  // With no managed states at all, the setup still passes both coordinator checks and starts the
  // drain, then stops at the first state it requires.
  platform::HeadlessShell bare(nullptr, 1);
  auto missing = setup_app(bare);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().text(),
            "state() called before manage() for scrivlane::store::DocumentSnapshotDeliveryState");
}

TEST(SetupApp, StartsTheEffectDrainAndPreparesTheApplicationFolder) {
  platform::testing::TempDir dir;
  // Neither "data" nor the folder below it exists yet, so the setup has to create the parent as
  // well.
  const std::string folder = dir.path() + "/data/com.velto.scrivlane";
  auto previous = platform::set_app_folder_resolver_for_testing([&]() -> base::Result<std::string> { return folder; });
  auto shell = std::make_shared<platform::HeadlessShell>(nullptr, 1);
  ASSERT_TRUE(register_managed_states(*shell).has_value());
  // Counted before the setup, so that drains left by earlier tests are not taken for the new one.
  const int drains = threads_named("lifecycle-effect-drain");
  ASSERT_TRUE(setup_app(*shell).has_value());
  platform::set_app_folder_resolver_for_testing(std::move(previous));
  EXPECT_TRUE(shell->states().has<lifecycle::LifecycleCoordinator>());
  struct stat st {};
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  // The mask keeps the set-id and sticky bits too, so the folder must be open to its owner and
  // carry no other mode bit.
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  // Drains of earlier setups in this process run too (they never end) and may name themselves
  // late, so only a lower bound is certain.
  for (int i = 0; i < 200 && threads_named("lifecycle-effect-drain") <= drains; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_GE(threads_named("lifecycle-effect-drain"), drains + 1);
}

TEST(SetupApp, ADrainThatCannotStartStopsTheStart) {
  auto shell = std::make_shared<platform::HeadlessShell>(nullptr, 1);
  ASSERT_TRUE(register_managed_states(*shell).has_value());
  // EAGAIN is error 11 on Linux, the number in the expected text. The drain is the first thread
  // the setup starts, so it is the one that fails.
  base::set_thread_start_failure_for_testing(EAGAIN);
  auto out = setup_app(*shell);
  base::set_thread_start_failure_for_testing(0);
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error().text(),
            "could not start lifecycle effect drainer: Resource temporarily unavailable (os error 11)");
  // The snapshot delivery, which comes later, was not started.
  EXPECT_FALSE((*platform::require_state<store::DocumentSnapshotDeliveryState>(*shell))->lock()->thread_started);
}

TEST(SetupApp, AnUnresolvableApplicationFolderDoesNotStopTheStart) {
  auto previous = platform::set_app_folder_resolver_for_testing(
      []() -> base::Result<std::string> { return base::fail("unknown path"); });
  auto shell = std::make_shared<platform::HeadlessShell>(nullptr, 1);
  ASSERT_TRUE(register_managed_states(*shell).has_value());
  auto out = setup_app(*shell);
  platform::set_app_folder_resolver_for_testing(std::move(previous));
  // The setup succeeds because a bridge that cannot start leads only to a warning dialog.
  EXPECT_TRUE(out.has_value());
  // The bridge's start registered the context before it failed.
  EXPECT_TRUE(shell->states().has<client::PublishedContext>());
}

TEST(SetupApp, RefusesASecondEmergencyExitCoordinator) {
  platform::HeadlessShell shell(nullptr, 1);
  ASSERT_TRUE(register_managed_states(shell).has_value());
  // Registered ahead of the setup, so the lifecycle check passes and the second check is the one
  // that refuses, before any thread is started.
  ASSERT_TRUE(shell.states().manage(quit::EmergencyExitCoordinator::bound_to(shell)));
  auto refused = setup_app(shell);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().text(), "emergency exit coordinator was already managed");
}

}  // namespace
}  // namespace scrivlane::app
