#include "config/generated_context.h"

#include <fmt/format.h>

#include "config/version_check.h"

namespace scrivlane::config {

base::Result<platform::ShellConfig> generated_context(std::string_view frontend_scheme) {
  if (auto ok = check_app_config(kVersion, kDevServerUrl); !ok) return std::unexpected(std::move(ok.error()));
  platform::ShellConfig config;
  config.product_name = std::string(kProductName);
  config.version = std::string(kVersion);
  config.identifier = std::string(kIdentifier);
  config.windows.push_back({std::string(kMainLabel), std::string(kMainLabel), std::string(kProductName),
                            fmt::format("{}://localhost/", frontend_scheme)});
  config.updater.endpoints = {std::string(kUpdaterEndpoint)};
  config.updater.pubkey = std::string(kUpdaterPubkey);
  return config;
}

}  // namespace scrivlane::config
