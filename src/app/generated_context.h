// The application configuration the shell is built from: the application's name, version and
// identifier and its one window "main" with its web view "main".
#pragma once

#include "platform/shell.h"

namespace scrivlane::app {

inline constexpr std::string_view kProductName = "Scrivlane";
inline constexpr std::string_view kVersion = "0.16.0";
inline constexpr std::string_view kIdentifier = "com.velto.scrivlane";
inline constexpr std::string_view kMainLabel = "main";

// Builds the configuration. The main web view starts at the frontend's root,
// "{frontend scheme}://localhost/".
platform::ShellConfig generated_context(std::string_view frontend_scheme);

}  // namespace scrivlane::app
