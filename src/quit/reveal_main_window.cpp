#include "quit/reveal_main_window.h"

namespace scrivlane::quit {

void reveal_main_window(platform::Shell& app, const std::optional<std::string>& main_window) {
  (void)app.show_application();
  if (!main_window) return;
  (void)app.unminimize_window(*main_window);
  (void)app.show_window(*main_window);
  // Focus is asked for even when the window is still minimised or hidden after the steps above.
  (void)app.focus_window(*main_window);
}

}  // namespace scrivlane::quit
