// The checks the application configuration must pass before the shell is built: the running
// version is a semantic version and the development server's address reads as a URL.
#pragma once

#include <string_view>

#include "base/error.h"

namespace scrivlane::config {

// True when `text` is a semantic version of SemVer 2.0.0: three numbers "MAJOR.MINOR.PATCH"
// (each "0" or digits without a leading zero, each fitting in 64 bits), then optionally "-" and
// a pre-release (dot-separated, non-empty identifiers of ASCII letters, digits and '-'; a purely
// numeric one has no leading zero), then optionally "+" and build metadata (dot-separated,
// non-empty identifiers of the same characters, leading zeros allowed). Nothing else: no "v"
// prefix, no blanks.
bool is_semantic_version(std::string_view text);

// Checks the configuration's version and development server address. Fails with
// "the version `{}` is not a semantic version" or "the development server address `{}` is not
// a URL" (an absolute URL as base's URL parser reads it).
base::Result<void> check_app_config(std::string_view version, std::string_view dev_url);

}  // namespace scrivlane::config
