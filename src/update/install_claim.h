// Claiming the install task: a request for a version either starts a new task, joins the task
// already installing that version, or learns that the version is installed.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <variant>

#include "client/bootstrap_client_registry.h"
#include "client/caller_guard.h"
#include "ipc/command_error.h"
#include "update/update_task_coordinator.h"

namespace scrivlane::update {

struct InstallClaim {
  // A task was claimed; the caller must start it.
  struct New {
    std::string task_id;
    std::string version;
    friend bool operator==(const New&, const New&) = default;
  };
  // The version is installing under this task.
  struct Join {
    std::string task_id;
    friend bool operator==(const Join&, const Join&) = default;
  };
  // The version is installed already.
  struct Installed {
    InstallOutcome outcome;
    friend bool operator==(const Installed&, const Installed&) = default;
  };

  std::variant<New, Join, Installed> value;
  friend bool operator==(const InstallClaim&, const InstallClaim&) = default;
};

// claim_install_task, for a caller the command's guards have passed. All under the state lock:
//   1. the caller's client run must still be current for its window and web view, else
//      "stale-client"; 2. its resource must be the application, else "invalid-resource";
//   3. an empty `expected_version` is "update-install" "expected version is empty";
//   4. Idle or Failed: a fresh task id (from the coordinator's id source) and the state
//      Installing {id, version, 0}, answered New; Installing the same version (byte for byte):
//      Join; Installed the same version: Installed; another version while Installing or
//      Installed: "update-install" "task {id} is already installing {V}, not {W}" or
//      "task {id} already installed {V}, not {W}".
// The refusals change nothing.
std::expected<InstallClaim, ipc::V2CommandError> claim_install_task(const UpdateTaskCoordinator& coordinator,
                                                                    client::BootstrapClientRegistry& registry,
                                                                    const client::VerifiedCaller& caller,
                                                                    std::string_view expected_version);

}  // namespace scrivlane::update
