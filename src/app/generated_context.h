// The application configuration the shell is built from: the application's name, version and
// identifier and its one window "main" with its web view "main".
#pragma once

#include "base/build_info.h"
#include "platform/shell.h"

namespace scrivlane::app {

inline constexpr std::string_view kProductName = "Scrivlane";
inline constexpr std::string_view kVersion = base::kAppVersion;
inline constexpr std::string_view kIdentifier = base::kAppIdentifier;
inline constexpr std::string_view kMainLabel = "main";

// Builds the configuration. The main web view starts at the frontend's root,
// "{frontend scheme}://localhost/".
platform::ShellConfig generated_context(std::string_view frontend_scheme);

}  // namespace scrivlane::app
