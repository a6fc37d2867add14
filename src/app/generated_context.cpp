#include "app/generated_context.h"

#include <fmt/format.h>

namespace scrivlane::app {

platform::ShellConfig generated_context(std::string_view frontend_scheme) {
  platform::ShellConfig config;
  config.product_name = std::string(kProductName);
  config.version = std::string(kVersion);
  config.identifier = std::string(kIdentifier);
  config.windows.push_back({std::string(kMainLabel), std::string(kMainLabel), std::string(kProductName),
                            fmt::format("{}://localhost/", frontend_scheme)});
  return config;
}

}  // namespace scrivlane::app
