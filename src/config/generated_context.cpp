/*
 * Assembles the shell's configuration from build-time constants, the embedded page, the icon and
 * the grant. The checks that can fail run first, and each failure is returned with its own error
 * text, so a caller gets a complete configuration or none. A development build then redirects the
 * finished configuration to the development server.
 */
#include "config/generated_context.h"

#include <fmt/format.h>

#include "config/app_grant.h"
#include "config/embedded_frontend_table.h"
#include "config/version_check.h"
#include "config/window_icon.h"

// Set by the build option SCRIVLANE_DEV_SERVER (src/config/CMakeLists.txt).
#ifndef SCRIVLANE_DEV_SERVER_BUILD
#define SCRIVLANE_DEV_SERVER_BUILD 0
#endif

namespace scrivlane::config {

bool dev_server_build() { return SCRIVLANE_DEV_SERVER_BUILD != 0; }

base::Result<void> use_dev_server(platform::ShellConfig& config, std::string_view url) {
  // The grant goes first because it is the step that can refuse the URL; returning here leaves the
  // windows untouched.
  if (auto ok = config.grant.set_dev_origin(url); !ok) return ok;
  for (auto& window : config.windows) {
    if (window.label == kMainLabel) window.url = std::string(url);
  }
  return {};
}

base::Result<platform::ShellConfig> generated_context(std::string_view frontend_scheme) {
  return generated_context(frontend_scheme, granted_facilities());
}

base::Result<platform::ShellConfig> generated_context(std::string_view frontend_scheme,
                                                      std::span<const std::string_view> granted) {
  if (auto ok = check_app_config(kVersion, kDevServerUrl); !ok) return std::unexpected(std::move(ok.error()));
  auto grant = app_grant(granted);
  if (!grant) return std::unexpected(std::move(grant.error()));
  platform::ShellConfig config;
  config.product_name = std::string(kProductName);
  config.version = std::string(kVersion);
  config.identifier = std::string(kIdentifier);
  // The first two values are the window's label and its web view's label, both "main"; the title
  // and the start address follow.
  platform::WindowConfig main{std::string(kMainLabel), std::string(kMainLabel), std::string(kProductName),
                              fmt::format("{}://localhost/", frontend_scheme)};
  main.width = kMainWidth;
  main.height = kMainHeight;
  config.windows.push_back(std::move(main));
  config.updater.endpoints = {std::string(kUpdaterEndpoint)};
  config.updater.pubkey = std::string(kUpdaterPubkey);
  config.frontend = app_frontend();
  config.icon = default_window_icon();
  config.grant = std::move(*grant);
  config.file_access_scope = {std::string(kFileAccessStart)};
  // Has to come after the window and the grant are in place, since use_dev_server changes both.
  if (dev_server_build()) {
    if (auto ok = use_dev_server(config, kDevServerUrl); !ok) return std::unexpected(std::move(ok.error()));
  }
  return config;
}

}  // namespace scrivlane::config
