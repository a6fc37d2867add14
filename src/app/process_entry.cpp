#include "app/process_entry.h"

#include <csignal>
#include <cstdio>
#include <string>

#include "base/utf.h"
#include "engines/api_engine.h"
#include "platform/https_client.h"
#include "platform/program_path.h"

namespace scrivlane::app {

ProcessMode select_process_mode(const std::vector<std::string_view>& args) {
  if (args.size() >= 2 && args[1] == kApiEngineFlag) return ProcessMode::ApiEngine;
  return ProcessMode::Desktop;
}

int process_main(int argc, char** argv, DesktopMain desktop) {
  // Read now: once an update replaced the program file, /proc/self/exe names the old image.
  platform::record_program_image(argc, argv);
  std::vector<std::string_view> args;
  // Only the program path and the first argument are converted and checked.
  for (int i = 0; i < argc && i < 2; ++i) {
    std::string_view a(argv[i]);
    if (!base::is_valid_utf8(a)) {
      std::fprintf(stderr, "argument %d is not valid UTF-8\n", i);
      return 101;
    }
    args.push_back(a);
  }
  // A write to a closed pipe is an error the writer sees, never the process's death; the HTTP
  // library is prepared while this is the only thread.
  std::signal(SIGPIPE, SIG_IGN);
  platform::init_https_globals();
  if (select_process_mode(args) == ProcessMode::ApiEngine) return engines::run_api_engine();
  return desktop();
}

}  // namespace scrivlane::app
