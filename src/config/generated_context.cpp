#include "config/generated_context.h"

#include <fmt/format.h>

#include "config/app_grant.h"
#include "config/embedded_frontend_table.h"
#include "config/version_check.h"
#include "config/window_icon.h"

namespace scrivlane::config {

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
  return config;
}

}  // namespace scrivlane::config
