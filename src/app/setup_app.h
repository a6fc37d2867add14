// The setup step: what the start-up does once the event loop is ready and the application handle
// is live. It starts the background threads of the subsystems that have them and the bridge of
// the dictation companion, telling the user in a dialog when the bridge cannot start.
#pragma once

#include <string_view>

#include "base/error.h"
#include "platform/preferred_languages.h"
#include "platform/shell/shell.h"

namespace scrivlane::app {

// Runs the setup step on the main thread. An error stops the start ("Failed to setup app: {}");
// a bridge that does not start only shows the warning dialog.
base::Result<void> setup_app(platform::Shell& app);

// The warning dialog for a bridge that did not start with `failure`: the title and message of
// `language`, warning level, attached to the window "main" when it exists.
platform::MessageDialog bridge_failure_dialog(platform::Shell& app, std::string_view failure,
                                              platform::UiLanguage language);

// Shows bridge_failure_dialog in the user's preferred language without waiting for the answer.
void report_bridge_failure(platform::Shell& app, std::string_view failure);

}  // namespace scrivlane::app
