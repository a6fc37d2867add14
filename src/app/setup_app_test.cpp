#include "app/setup_app.h"

#include <dirent.h>

#include <chrono>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "app/startup.h"
#include "base/named_thread.h"
#include "platform/headless_shell.h"

namespace scrivlane::app {
namespace {

TEST(BridgeFailureDialog, CarriesTheFailureInPlaceInBothLanguages) {
  platform::HeadlessShell shell(nullptr, 1);
  ASSERT_TRUE(shell.build({"Scrivlane", "0", "id", {{"main", "main", "Scrivlane", ""}}}).has_value());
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

  platform::HeadlessShell windowless(nullptr, 1);
  ASSERT_TRUE(windowless.build({"Scrivlane", "0", "id", {}}).has_value());
  EXPECT_EQ(bridge_failure_dialog(windowless, "x", platform::UiLanguage::English).parent_window, std::nullopt);
}

// Threads of this process whose kernel name is `name` cut to 15 bytes.
int threads_named(std::string_view name) {
  const std::string want = base::kernel_thread_name(name);
  int n = 0;
  DIR* dir = opendir("/proc/self/task");
  while (dirent* e = readdir(dir)) {
    std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
    std::string line;
    if (std::getline(comm, line) && line == want) ++n;
  }
  closedir(dir);
  return n;
}

TEST(SetupApp, StartsTheSnapshotDeliveryThreadOnce) {
  auto shell = std::make_shared<platform::HeadlessShell>(nullptr, 1);
  ASSERT_TRUE(register_managed_states(*shell).has_value());
  ASSERT_EQ(threads_named("document-snapshot-delivery"), 0);
  ASSERT_TRUE(setup_app(*shell).has_value());
  // A second setup finds the coordinator managed and replaces nothing, starts nothing.
  auto again = setup_app(*shell);
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().text(), "lifecycle coordinator was already managed");
  // The thread names itself once it runs.
  for (int i = 0; i < 200 && threads_named("document-snapshot-delivery") == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(threads_named("document-snapshot-delivery"), 1);

  platform::HeadlessShell bare(nullptr, 1);
  auto missing = setup_app(bare);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().text(),
            "state() called before manage() for scrivlane::store::DocumentSnapshotDeliveryState");
}

}  // namespace
}  // namespace scrivlane::app
