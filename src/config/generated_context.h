// The application's built-in configuration, the one description of the application the shell is
// built from: its name, version and identifier, its one window "main" with its web view "main"
// (1280 by 860), the embedded page, the default window icon, the grant of facilities, the start
// of the file-access scope ("$HOME/**"), the development server's address, and the updater's
// endpoint and public key.
//
// Nothing of it is read at run time: the version and the identifier come from the build
// (base/build_info.h), the updater's settings from the build's cache values
// (config/updater_build.h).
#pragma once

#include <span>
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
inline constexpr int kMainWidth = 1280;
inline constexpr int kMainHeight = 860;
// The page may load files from the user's home folder and everything below it.
inline constexpr std::string_view kFileAccessStart = "$HOME/**";

// Where a development build loads the page from instead of the embedded files: the development
// server on the loopback interface, port 5179, path "/". The host is the frontend host
// ("{frontend scheme}.localhost"), which the page-load rules trust. It reaches loopback without
// the system's resolver: GLib's resolver, which the web view's network process uses, answers
// "localhost" and every name under it with the loopback addresses itself.
inline constexpr std::string_view kDevServerUrl = "http://scrivlane.localhost:5179/";

// True in a development build (the build option SCRIVLANE_DEV_SERVER, never in a release build):
// the configuration then uses the development server at kDevServerUrl (use_dev_server).
bool dev_server_build();

// Points `config` at a development server at `url`: the main window's web view starts there, and
// the grant counts the server's origin (scheme, host and port) as the application's own content,
// for facilities and commands alike. Fails, changing nothing, when `url` is not an http or https
// origin (FacilityGrant::set_dev_origin).
base::Result<void> use_dev_server(platform::ShellConfig& config, std::string_view url);

// Builds the configuration. The main web view starts at the frontend's root,
// "{frontend scheme}://localhost/" (served as "/index.html"); the updater gets exactly one
// endpoint and the public key; the grant holds `granted` (app_grant.h). A development build
// then applies use_dev_server with kDevServerUrl. Fails, and the
// application must not start, when the version is not a semantic version, the development
// server's address is not a URL (see check_app_config), or a granted name is not a facility of
// the shell's catalogue.
base::Result<platform::ShellConfig> generated_context(std::string_view frontend_scheme);
base::Result<platform::ShellConfig> generated_context(std::string_view frontend_scheme,
                                                      std::span<const std::string_view> granted);

}  // namespace scrivlane::config
