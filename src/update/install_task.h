// The install task: fetches the user's access token through the GitHub command-line client, sets
// up the shell's updater with it, checks the manifest, downloads the signed archive while it
// reports progress, installs it, and records its end at the coordinator.
//
// The task runs on a detached thread of its own, never on the async runtime: the requests that
// wait for it each hold a runtime thread, and must never starve it.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "platform/shell/shell.h"
#include "update/update_progress.h"
#include "update/update_task_coordinator.h"

namespace scrivlane::update {

// check_and_install_update, in this order, the first failure ending it:
//   1. run_gh "auth" "token" without a limit (its error text unchanged);
//   2. the token is the output trimmed of white space (an empty token is not refused);
//   3. a builder from `app`; 4. the headers "authorization" "token {token}" and "accept"
//      "application/octet-stream" ("rv:update-builder {message}" when refused);
//   5. the build ("rv:update-builder {message}");
//   6. the check ("rv:update-manifest {message}"; no update is "rv:update-none");
//   7. the announced version must be `expected_version` byte for byte, else
//      "rv:update-manifest expected {expected}, got {announced}", nothing downloaded;
//   8. the download, each chunk counted by a DownloadProgress over `report`, and 9. the install
//      ("rv:update-install {message}").
// Answers the announced version. A message that already carries its step's code is kept as it is.
base::Result<std::string> check_and_install_update(platform::Shell& app, const UpdateServices& services,
                                                   std::string_view expected_version,
                                                   const std::function<void(uint64_t)>& report);

// Armed for one task from its start until it has recorded its result. Destroyed while still
// armed (the task was dropped unrun, or unwound from an exception), it records
// "rv:update-install install task was cancelled" for its task id and version.
class InstallTaskGuard {
 public:
  InstallTaskGuard(std::string task_id, std::string version, UpdateTaskCoordinator coordinator);
  InstallTaskGuard(InstallTaskGuard&& other) noexcept;
  InstallTaskGuard& operator=(InstallTaskGuard&&) = delete;
  ~InstallTaskGuard();

  const std::string& task_id() const { return task_id_; }
  const std::string& version() const { return version_; }
  const UpdateTaskCoordinator& coordinator() const { return coordinator_; }
  void disarm() { armed_ = false; }

 private:
  std::string task_id_;
  std::string version_;
  UpdateTaskCoordinator coordinator_;
  bool armed_ = true;
};

// Starts the task of the claim {task_id, version} on a detached thread of its own and returns at
// once. The task's closure holds its guard; when the thread cannot be started, the closure is
// dropped unrun and the guard records the cancellation. The task reports progress through a
// reporter over `emit`, turns its result into an InstallOutcome (or keeps its error text, an empty
// one becoming "rv:update-install unknown install failure") and records it with
// UpdateTaskCoordinator::complete. `app` must outlive the task (a shared shell is kept alive by it).
void start_install_task(platform::Shell& app, const UpdateTaskCoordinator& coordinator, std::string task_id,
                        std::string version, ProgressEmitter emit);

}  // namespace scrivlane::update
