/*
 * Keeps the install task's state and results under one lock and lets threads block until a result
 * is there. complete() moves Installing to its end state and stores the result in the same locked
 * section, then wakes the waiters, which look in the map again. The const methods still change the
 * shared record, so each copy of the handle sees the effect.
 */
#include "update/update_task_coordinator.h"

#include <exception>
#include <utility>

#include <fmt/format.h>

#include "base/panic.h"

namespace scrivlane::update {

namespace {

constexpr std::string_view kUnknownInstallFailure = "rv:update-install unknown install failure";

}  // namespace

UpdateTaskCoordinator::UpdateTaskCoordinator() : UpdateTaskCoordinator(UpdateServices{}) {}

UpdateTaskCoordinator::UpdateTaskCoordinator(UpdateServices services)
    : record_(std::make_shared<UpdateTaskRecord>(std::move(services))) {}

UpdateTaskState UpdateTaskCoordinator::state() const { return record_->state_lock.lock()->state; }

bool UpdateTaskCoordinator::is_installed() const {
  return record_->state_lock.lock()->state.kind == UpdateTaskState::Kind::Installed;
}

void UpdateTaskCoordinator::complete(std::string_view task_id, std::string_view version, InstallResult result) const {
  {
    auto guard = record_->state_lock.lock();
    UpdateTaskState& state = guard->state;
    if (state.kind != UpdateTaskState::Kind::Installing || state.task_id != task_id || state.version != version) {
      return;
    }
    // Comes before the state is built, so that the state and the stored result carry the same
    // text.
    if (!result && result.error().empty()) result = std::unexpected(std::string(kUnknownInstallFailure));
    if (result) {
      state = UpdateTaskState::installed(std::string(task_id), std::string(version));
    } else {
      state = UpdateTaskState::failed(std::string(task_id), std::string(version), result.error());
    }
    guard->results.insert_or_assign(std::string(task_id), std::move(result));
  }
  // Waiters for different task ids share this signal, so waking a single thread could reach the
  // wrong one.
  record_->finished.notify_all();
}

InstallResult UpdateTaskCoordinator::wait_install_result(std::string_view task_id) const {
  auto guard = record_->state_lock.lock();
  bool counted = false;
  while (true) {
    const auto& results = guard->results;
    if (!results.empty()) {
      if (auto it = results.find(std::string(task_id)); it != results.end()) {
        if (counted) --guard->waiters;
        return it->second;
      }
    }
    // A request is counted once, however often it wakes without finding its result; one that finds
    // it at the first look is not counted at all.
    if (!counted) {
      ++guard->waiters;
      counted = true;
    }
    // Gives up the lock while asleep and holds it again on return, so complete() cannot slip in
    // between the look and the sleep.
    record_->finished.wait(guard.native());
  }
}

void UpdateTaskCoordinator::set_installed_for_testing(std::string task_id, std::string version) {
  set_state_for_testing(UpdateTaskState::installed(std::move(task_id), std::move(version)));
}

void UpdateTaskCoordinator::set_state_for_testing(UpdateTaskState state) {
  record_->state_lock.lock()->state = std::move(state);
}

InstallResult join_install_task(const UpdateTaskCoordinator& coordinator, std::string_view task_id) {
  try {
    return coordinator.wait_install_result(task_id);
  } catch (...) {
    return std::unexpected(fmt::format("rv:update-install failed to join task {}: {}", task_id,
                                       base::panic_text(std::current_exception())));
  }
}

}  // namespace scrivlane::update
