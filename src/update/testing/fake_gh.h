// Fake GitHub command-line clients for tests: shell scripts written into a temporary folder and
// run as real children.
#pragma once

#include <sys/stat.h>

#include <string>
#include <string_view>

#include "platform/testing/temp_dir.h"

namespace scrivlane::update::testing {

// Writes the executable script `name` in `dir` with `body` after a "#!/bin/sh" line; answers its
// path.
inline std::string write_script(const platform::testing::TempDir& dir, std::string_view name, std::string_view body) {
  std::string path = dir.write(name, "#!/bin/sh\n" + std::string(body));
  ::chmod(path.c_str(), 0755);
  return path;
}

}  // namespace scrivlane::update::testing
