#include "app/process_entry.h"

#include <cstdio>
#include <iostream>
#include <string>

#include "app/startup.h"
#include "base/utf.h"

namespace scrivlane::app {

ProcessMode select_process_mode(const std::vector<std::string_view>& args) {
  if (args.size() >= 2 && args[1] == kApiEngineFlag) return ProcessMode::ApiEngine;
  return ProcessMode::Desktop;
}

int process_main(int argc, char** argv) {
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
  if (select_process_mode(args) == ProcessMode::ApiEngine) {
    // The API engine is not part of this build: it cannot start.
    std::fprintf(stderr, "the API engine is not part of this build\n");
    return 2;
  }
  return run_desktop(std::cin, std::cout);
}

}  // namespace scrivlane::app
