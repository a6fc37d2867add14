#include "update/update_task_coordinator.h"

namespace scrivlane::update {

UpdateTaskCoordinator::UpdateTaskCoordinator() : record_(std::make_shared<UpdateTaskRecord>()) {}

UpdateTaskState UpdateTaskCoordinator::state() const { return record_->state_lock.lock()->state; }

bool UpdateTaskCoordinator::is_installed() const {
  return record_->state_lock.lock()->state.kind == UpdateTaskState::Kind::Installed;
}

void UpdateTaskCoordinator::set_installed_for_testing(std::string task_id, std::string version) {
  record_->state_lock.lock()->state = UpdateTaskState::installed(std::move(task_id), std::move(version));
}

}  // namespace scrivlane::update
