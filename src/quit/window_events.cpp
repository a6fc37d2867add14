/*
 * Turns a close request into a rescue and a hidden application, and decides on a reopen whether
 * the main window must be brought forward. The reopen looks the label up once, asks the shell two
 * questions about it and hands the same label to the reveal.
 */
#include "quit/window_events.h"

#include "quit/quit_coordinator.h"
#include "quit/reveal_main_window.h"

namespace scrivlane::quit {

void on_window_event(platform::Shell& app, platform::WindowEvent& event) {
  if (event.kind != platform::WindowEventKind::CloseRequested) return;
  // The hook does not look at the label: the application has only its main window.
  rescue_open_document(app);
  (void)app.hide_application();
  // Reached whatever became of the hide, so a failed hide still leaves the window open.
  event.prevent_close();
}

std::optional<std::string> find_main_window(platform::Shell& app) {
  if (!app.has_window(kMainWindow)) return std::nullopt;
  return std::string(kMainWindow);
}

base::Result<bool> read_main_window_minimized(platform::Shell& app, const std::optional<std::string>& main_window) {
  if (!main_window) return base::fail("there is no main window");
  return app.is_window_minimized(*main_window);
}

base::Result<bool> read_main_window_visible(platform::Shell& app, const std::optional<std::string>& main_window) {
  if (!main_window) return base::fail("there is no main window");
  return app.is_window_visible(*main_window);
}

void reopen_main_window(platform::Shell& app, bool any_window_visible) {
  const std::optional<std::string> main_window = find_main_window(app);
  // Without a main window both reads fail, so the reopen is never settled and the reveal goes
  // ahead, even when any_window_visible is true.
  const base::Result<bool> minimized = read_main_window_minimized(app, main_window);
  const base::Result<bool> visible = read_main_window_visible(app, main_window);
  // An unanswered question counts against leaving the window alone.
  const bool settled = any_window_visible && minimized.has_value() && !*minimized && visible.has_value() && *visible;
  if (!settled) reveal_main_window(app, main_window);
}

}  // namespace scrivlane::quit
