// The desktop start-up over the headless shell and its JSON-lines driver: what the
// scrivlane-headless executable runs, and what every end-to-end test and the demo drive.
#pragma once

#include <iosfwd>

#include "app/startup.h"

namespace scrivlane::app {

// run_desktop over a headless shell whose driver reads lines from `in` and writes lines to `out`
// (shell_driver.h); its output is flushed before a restart replaces the process and after the
// loop ends.
int run_headless_desktop(std::istream& in, std::ostream& out, const ConfigBuilder& build_config = build_app_config);

// run_headless_desktop on standard input and output.
int run_headless_desktop_on_stdio();

}  // namespace scrivlane::app
