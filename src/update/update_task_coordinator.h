// UpdateTaskCoordinator: the managed state that records the one install task of the process and
// how it ended, and the meeting point of everything that concerns it: the install command claims
// or joins the task and waits for its result, the task reports progress and records its end, the
// release check and the status command read the state, and the relaunch asks whether an update
// was installed.
//
// A coordinator is a handle on one shared record; copies share it (the install task, its progress
// reporter and every waiting request hold copies), and the record lives as long as its last
// holder. The record has:
//   - the state lock: a poisonable mutex over the task state and the result map (task id to task
//     result, one entry for every task whose end was recorded; entries are never removed);
//   - the finished signal: a condition variable used with the state lock, every waiter woken each
//     time a result is recorded;
//   - the check gate: a second mutex guarding no data, taken only by the release check.
// A lock left poisoned by a throwing holder is used all the same. Lock order: the check gate,
// then the state lock, then the client registry's lock. The state lock is never held across a
// wait for another task, a child process or an event emission.
#pragma once

#include <condition_variable>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "base/id_source.h"
#include "base/poison_mutex.h"
#include "update/install_outcome.h"
#include "update/update_services.h"
#include "update/update_task_state.h"

namespace scrivlane::update {

// What the state lock guards.
struct UpdateTaskRecordData {
  UpdateTaskState state;
  std::map<std::string, InstallResult> results;
  // How many requests wait for a result now (for diagnostics and tests).
  size_t waiters = 0;
};

// The record every holder of the coordinator shares.
struct UpdateTaskRecord {
  explicit UpdateTaskRecord(UpdateServices services) : services(std::move(services)) {}

  base::PoisonMutex<UpdateTaskRecordData> state_lock;
  std::condition_variable finished;
  base::PoisonMutex<> check_gate;
  // How the tasks of this coordinator reach the client and the updater; fixed at creation.
  const UpdateServices services;
};

class UpdateTaskCoordinator {
 public:
  // Idle: no update task; the real client, updater and ids.
  UpdateTaskCoordinator();
  // Idle, with the given services (tests give fake clients, updaters and ids).
  explicit UpdateTaskCoordinator(UpdateServices services);

  const std::shared_ptr<UpdateTaskRecord>& record() const { return record_; }
  const UpdateServices& services() const { return record_->services; }

  // A copy of the task state, taken under the state lock.
  UpdateTaskState state() const;

  // True when the state is Installed, for any task id and version: what a relaunch requires.
  // Takes the state lock; changes nothing.
  bool is_installed() const;

  // Records the end of the task `task_id` installing `version`. Unless the state is Installing
  // with exactly this task id and version, nothing happens (no map entry, no state change, no
  // wake-up). Otherwise an empty error text becomes "rv:update-install unknown install
  // failure", the result is stored under the task id, the state becomes Installed or Failed
  // {task id, version, error text}, and after the lock is released every waiter is woken.
  void complete(std::string_view task_id, std::string_view version, InstallResult result) const;

  // Waits, without a time limit, until the result map holds the result of `task_id`, and
  // answers a copy of it (at once when it is there already). Blocks the calling thread, which
  // holds no lock of the coordinator meanwhile.
  InstallResult wait_install_result(std::string_view task_id) const;

  // Tests only: makes the state Installed {task_id, version}, as a finished task would.
  void set_installed_for_testing(std::string task_id, std::string version);
  // Tests only: sets the state as it is, without a result.
  void set_state_for_testing(UpdateTaskState state);

 private:
  std::shared_ptr<UpdateTaskRecord> record_;
};

// join_install_task: the result of `task_id` as wait_install_result answers it; when the wait
// itself fails (it threw), "rv:update-install failed to join task {task_id}: {reason}".
InstallResult join_install_task(const UpdateTaskCoordinator& coordinator, std::string_view task_id);

}  // namespace scrivlane::update
