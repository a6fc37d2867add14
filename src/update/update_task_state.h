// The state of the one install task of the process: Idle from start-up until the first claim,
// then Installing, and Installed or Failed when the task has recorded its end. Installed is
// final within a process; Failed lasts until the next claim.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

namespace scrivlane::update {

struct UpdateTaskState {
  enum class Kind { Idle, Installing, Installed, Failed };

  Kind kind = Kind::Idle;
  std::string task_id;   // the task's ULID text; empty while Idle
  std::string version;   // the version the claim named, byte for byte; empty while Idle
  uint64_t percent = 0;  // Installing only: the download progress last recorded, 0 to 100
  std::string error;     // Failed only: the task's error text exactly as recorded

  static UpdateTaskState idle() { return {}; }
  static UpdateTaskState installing(std::string task_id, std::string version, uint64_t percent = 0) {
    return {Kind::Installing, std::move(task_id), std::move(version), percent, {}};
  }
  static UpdateTaskState installed(std::string task_id, std::string version) {
    return {Kind::Installed, std::move(task_id), std::move(version), 0, {}};
  }
  static UpdateTaskState failed(std::string task_id, std::string version, std::string error) {
    return {Kind::Failed, std::move(task_id), std::move(version), 0, std::move(error)};
  }

  friend bool operator==(const UpdateTaskState&, const UpdateTaskState&) = default;
};

// The wire form of `state`, compact: {"status":"idle"};
// {"status":"installing","taskId","version","percent"}; {"status":"installed","taskId","version"};
// {"status":"failed","taskId","version","error"}, members in these orders.
std::string update_task_state_json(const UpdateTaskState& state);

}  // namespace scrivlane::update
