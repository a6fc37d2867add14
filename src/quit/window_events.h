// Closing, reopening and revealing the main window.
//
// Closing the main window does not end the application: the open document is rescued, the whole
// application is hidden and the window stays open with its page and client run. A reopen of the
// application, or the menu's show item, brings the window back with reveal_main_window. All of
// this runs on the main thread, where the shell delivers window and run events, and none of it
// looks at or changes the quit state.
#pragma once

#include <optional>
#include <string>

#include "base/error.h"
#include "platform/shell/shell.h"

namespace scrivlane::quit {

inline constexpr std::string_view kMainWindow = "main";

// The window-event hook: a close request of any window rescues the open document on this thread,
// hides the application (a failure is ignored) and holds the close back, so the window is neither
// closed nor destroyed. Every other window event is ignored.
void on_window_event(platform::Shell& app, platform::WindowEvent& event);

// The label of the window labelled "main", none when it does not exist.
std::optional<std::string> find_main_window(platform::Shell& app);

// Whether the main window is minimized, or visible. Fails when there is no main window or the
// shell cannot answer.
base::Result<bool> read_main_window_minimized(platform::Shell& app, const std::optional<std::string>& main_window);
base::Result<bool> read_main_window_visible(platform::Shell& app, const std::optional<std::string>& main_window);

// The reopen rule, with `any_window_visible` from the reopen event: nothing happens only when a
// window is visible and the main window is known to be neither minimized nor hidden; in every
// other case (no visible window, a minimized or hidden or missing main window, a question the
// shell failed to answer) the main window is revealed.
void reopen_main_window(platform::Shell& app, bool any_window_visible);

}  // namespace scrivlane::quit
