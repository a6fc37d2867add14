// The shell's updater as the install task drives it: a builder that takes the request headers and
// builds an updater, which checks the release manifest, downloads the signed archive while it
// reports each received chunk, and installs it. The shell's updater (shell_updater.h) is the real
// one; tests give their own, which is also how the task is tested without a network.
//
// Failures are the updater's messages; the install task gives them their codes.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "platform/shell/shell.h"
#include "platform/updater/updater_session.h"

namespace scrivlane::update {

class UpdateInstaller {
 public:
  virtual ~UpdateInstaller() = default;
  // The version the manifest announces when it is an update, none when there is none.
  virtual base::Result<std::optional<std::string>> check() = 0;
  // The archive's bytes, their signature verified; `on_chunk` is called for every received piece
  // with its length and the total length when the answer states one.
  virtual base::Result<std::string> download(const platform::UpdateChunkCallback& on_chunk,
                                             const platform::UpdateFinishCallback& on_finish) = 0;
  virtual base::Result<void> install(std::string_view archive) = 0;
};

class UpdateInstallerBuilder {
 public:
  virtual ~UpdateInstallerBuilder() = default;
  // Adds a header sent with the manifest and the archive requests; refuses an invalid one.
  virtual base::Result<void> add_header(std::string_view name, std::string_view value) = 0;
  virtual base::Result<std::unique_ptr<UpdateInstaller>> build() = 0;
};

// Makes a builder from the application handle (the updater settings of the application).
using UpdateInstallerFactory = std::function<std::unique_ptr<UpdateInstallerBuilder>(platform::Shell& app)>;

}  // namespace scrivlane::update
