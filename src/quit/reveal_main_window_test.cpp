/*
 * Puts a headless shell into a hidden state and checks what the reveal leaves behind, once with a
 * main window and once without any.
 */
#include "quit/reveal_main_window.h"

#include <gtest/gtest.h>

#include "platform/shell/headless_shell.h"

namespace scrivlane::quit {
namespace {

TEST(RevealMainWindow, ShowsTheApplicationAndUnminimisesShowsAndFocusesTheWindow) {
  platform::HeadlessShell shell(nullptr, 0);
  ASSERT_TRUE(shell.build({"Scrivlane", "0", "id", {{"main", "main", "Scrivlane", ""}}}).has_value());
  ASSERT_TRUE(shell.hide_application().has_value());
  // Hidden application, minimised window and invisible window are three separate states, so each
  // step of the reveal has something of its own to undo.
  shell.set_window_minimized("main", true);
  shell.set_window_visible("main", false);

  reveal_main_window(shell, std::string("main"));
  EXPECT_FALSE(shell.application_hidden());
  EXPECT_EQ(shell.is_window_minimized("main"), false);
  EXPECT_EQ(shell.is_window_visible("main"), true);
  EXPECT_TRUE(shell.window_focused("main"));
}

TEST(RevealMainWindow, WithoutAMainWindowOnlyShowsTheApplication) {
  platform::HeadlessShell shell(nullptr, 0);
  // Built with an empty window list, so the application is the only thing that can be shown.
  ASSERT_TRUE(shell.build({"Scrivlane", "0", "id", {}}).has_value());
  ASSERT_TRUE(shell.hide_application().has_value());
  reveal_main_window(shell, std::nullopt);
  EXPECT_FALSE(shell.application_hidden());
}

}  // namespace
}  // namespace scrivlane::quit
