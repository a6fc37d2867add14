// UpdateTaskCoordinator: the managed state that records the one install task of the process and
// how it ended. It holds one shared record; the install task, its progress reporter and every
// waiting request hold further references, and the record lives as long as its last holder.
//
// The shared record has the state lock (a poisonable mutex over the task state and the result
// map) and the check gate (a second mutex guarding no data, taken only by the release check).
// A lock left poisoned by a throwing holder is used all the same. Lock order: the check gate,
// then the state lock, then the client registry's lock.
#pragma once

#include <memory>
#include <string>

#include "base/poison_mutex.h"
#include "update/update_task_state.h"

namespace scrivlane::update {

// What the state lock guards.
struct UpdateTaskRecordData {
  UpdateTaskState state;
};

// The record every holder of the coordinator shares.
struct UpdateTaskRecord {
  base::PoisonMutex<UpdateTaskRecordData> state_lock;
  base::PoisonMutex<> check_gate;
};

class UpdateTaskCoordinator {
 public:
  // Idle: no update task.
  UpdateTaskCoordinator();

  // The shared record, for the task and its waiters to hold.
  const std::shared_ptr<UpdateTaskRecord>& record() const { return record_; }

  // A copy of the task state, taken under the state lock.
  UpdateTaskState state() const;

  // True when the state is Installed, for any task id and version: what a relaunch requires.
  // Takes the state lock; changes nothing.
  bool is_installed() const;

  // Tests only: makes the state Installed {task_id, version}, as a finished task would.
  void set_installed_for_testing(std::string task_id, std::string version);

 private:
  std::shared_ptr<UpdateTaskRecord> record_;
};

}  // namespace scrivlane::update
