// The process entry: one executable, two roles chosen by the first argument.
#pragma once

#include <string_view>
#include <vector>

namespace scrivlane::app {

enum class ProcessMode { Desktop, ApiEngine };

// The API engine flag, compared byte for byte with the first argument after the program path.
inline constexpr std::string_view kApiEngineFlag = "--rv-api-engine";

// The role the argument list selects: only its second element is looked at; it selects the API
// engine when it is exactly "--rv-api-engine". No arguments at all is the desktop application.
ProcessMode select_process_mode(const std::vector<std::string_view>& args);

// What the desktop role runs: the desktop start-up over one shell (run_desktop), answering the
// process's exit status.
using DesktopMain = int (*)();

// main: checks that the program path and the first argument are valid UTF-8 (else a message on
// standard error and status 101), then runs the selected role, the desktop one with `desktop`,
// and answers the process's status.
int process_main(int argc, char** argv, DesktopMain desktop);

}  // namespace scrivlane::app
