// Bringing the application and its main window forward.
#pragma once

#include <optional>
#include <string>

#include "platform/shell/shell.h"

namespace scrivlane::quit {

// Shows the application, then unminimises, shows and focuses the window `main_window` (the label
// of the main window, none when it does not exist). Each step is tried whatever became of the
// steps before it, and a failed step is passed over silently. Without a main window only the
// application is shown. Main thread.
void reveal_main_window(platform::Shell& app, const std::optional<std::string>& main_window);

}  // namespace scrivlane::quit
