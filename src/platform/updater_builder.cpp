/*
 * Gathers an updater's options and headers. add_header stores a pair once check_header accepts it,
 * and otherwise passes that check's text on under the builder's tag.
 */
#include "platform/updater_builder.h"

#include <utility>

namespace scrivlane::platform {

base::Result<std::string> install_folder_of(std::string_view) {
  return base::fail_rv("update-builder", "not built yet");
}

UpdaterBuilder::UpdaterBuilder(UpdaterOptions options) : options_(std::move(options)) {}

base::Result<void> UpdaterBuilder::add_header(std::string_view name, std::string_view value) {
  if (auto ok = check_header(name, value); !ok) return base::fail_rv("update-builder", ok.error().text());
  // Copies both views, so the caller's text need not outlive the call.
  headers_.emplace_back(std::string(name), std::string(value));
  return {};
}

base::Result<std::unique_ptr<Updater>> UpdaterBuilder::build() const {
  return base::fail_rv("update-builder", "not built yet");
}

}  // namespace scrivlane::platform
