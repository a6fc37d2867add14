/*
 * Adapts the platform's updater to the interfaces the install task drives. The task adds headers
 * to the builder and then builds; the built updater moves into a session that forwards the check,
 * the download and the install. Errors pass through unchanged, since the task adds the codes.
 */
#include "update/shell_updater.h"

#include <unistd.h>

#include <utility>

#include "base/build_info.h"
#include "platform/program_path.h"
#include "platform/updater/updater_builder.h"

namespace scrivlane::update {

namespace {

// The running program's path: the one read at start-up (after an update replaced the file,
// /proc/self/exe names the old image), else what the system tells now; empty when neither is
// known (the builder then finds no install folder and refuses).
std::string running_program_path() {
  // Must be tried first: the recorded path still names the install location when the link no
  // longer does.
  if (auto image = platform::recorded_program_image()) return image->path;
  std::string path(4096, '\0');
  const ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size());
  // readlink writes no terminator and cuts a long path silently, so a result that fills all 4096
  // bytes may be incomplete and is treated as unknown, like a failure.
  if (n <= 0 || static_cast<size_t>(n) >= path.size()) return {};
  path.resize(static_cast<size_t>(n));
  return path;
}

// Owns the platform updater for the length of one install and adds no state of its own.
class ShellUpdater final : public UpdateInstaller {
 public:
  explicit ShellUpdater(std::unique_ptr<platform::Updater> updater) : updater_(std::move(updater)) {}
  base::Result<std::optional<std::string>> check() override { return updater_->check(); }
  base::Result<std::string> download(const platform::UpdateChunkCallback& on_chunk,
                                     const platform::UpdateFinishCallback& on_finish) override {
    return updater_->download(on_chunk, on_finish);
  }
  base::Result<void> install(std::string_view archive) override { return updater_->install(archive); }

 private:
  std::unique_ptr<platform::Updater> updater_;
};

// Holds the platform builder, which collects the headers until build() is called.
class ShellUpdaterBuilder final : public UpdateInstallerBuilder {
 public:
  explicit ShellUpdaterBuilder(platform::UpdaterOptions options) : builder_(std::move(options)) {}
  base::Result<void> add_header(std::string_view name, std::string_view value) override {
    return builder_.add_header(name, value);
  }
  base::Result<std::unique_ptr<UpdateInstaller>> build() override {
    auto updater = builder_.build();
    // The error is moved out because the two result types differ in their value and cannot be
    // returned as one another.
    if (!updater) return std::unexpected(std::move(updater.error()));
    return std::make_unique<ShellUpdater>(std::move(*updater));
  }

 private:
  platform::UpdaterBuilder builder_;
};

}  // namespace

// Collects the options from the running application and hands them to the other overload, so both
// ways end in the same builder class. The program path is read at this call, not when the updater
// is built.
std::unique_ptr<UpdateInstallerBuilder> shell_updater_builder(platform::Shell& app) {
  platform::UpdaterOptions options;
  options.settings = app.updater_settings();
  options.running_version = std::string(base::kAppVersion);
  options.program_path = running_program_path();
  return shell_updater_builder(std::move(options));
}

std::unique_ptr<UpdateInstallerBuilder> shell_updater_builder(platform::UpdaterOptions options) {
  return std::make_unique<ShellUpdaterBuilder>(std::move(options));
}

}  // namespace scrivlane::update
