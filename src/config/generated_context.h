// The application's built-in configuration, the one description of the application the shell is
// built from: its name, version and identifier, its one window "main" with its web view "main",
// the development server's address, and the updater's endpoint and public key.
//
// Nothing of it is read at run time: the version and the identifier come from the build
// (base/build_info.h), the updater's settings from the build's cache values
// (config/updater_build.h).
#pragma once

#include <string_view>

#include "base/build_info.h"
#include "base/error.h"
#include "config/updater_build.h"
#include "platform/shell/shell.h"

namespace scrivlane::config {

inline constexpr std::string_view kProductName = "Scrivlane";
inline constexpr std::string_view kVersion = base::kAppVersion;
inline constexpr std::string_view kIdentifier = base::kAppIdentifier;
inline constexpr std::string_view kMainLabel = "main";

// Where a development build loads the page from instead of the embedded files: the development
// server on the loopback interface, port 5179, path "/".
inline constexpr std::string_view kDevServerUrl = "http://localhost:5179/";

// Builds the configuration. The main web view starts at the frontend's root,
// "{frontend scheme}://localhost/"; the updater gets exactly one endpoint and the public key.
// Fails, and the application must not start, when the version is not a semantic version or the
// development server's address is not a URL (see check_app_config).
base::Result<platform::ShellConfig> generated_context(std::string_view frontend_scheme);

}  // namespace scrivlane::config
