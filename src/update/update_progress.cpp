/*
 * Passes an install's progress from the download to the page. The reporter first checks a percent
 * against the coordinator's shared state and stores it there, then hands a copy to its emitter,
 * which frames it as an application-wide event. What the state shows is therefore never behind
 * what was sent.
 */
#include "update/update_progress.h"

#include <utility>

#include "base/json_writer.h"
#include "ipc/event_frame.h"
#include "ipc/shell_event_emitter.h"

namespace scrivlane::update {

void emit_update_progress(ipc::EventEmitter& emitter, const UpdateProgress& progress) {
  (void)ipc::emit_framed_event(emitter, kUpdateProgressEvent, ipc::EventScope::app(), [&](base::JsonWriter& w) {
    w.key("payload").begin_object();
    w.key("taskId").string(progress.task_id);
    w.key("version").string(progress.version);
    w.key("percent").uint(progress.percent);
    w.end_object();
  });
}

ProgressEmitter shell_progress_emitter(platform::Shell& app) {
  // Shared because std::function copies its target, and the copies then use one event emitter.
  auto emitter = std::make_shared<ipc::ShellEventEmitter>(app);
  return [emitter](const UpdateProgress& progress) { emit_update_progress(*emitter, progress); };
}

InstallProgressReporter::InstallProgressReporter(std::string task_id, std::string version,
                                                 UpdateTaskCoordinator coordinator, ProgressEmitter emit)
    : task_id_(std::move(task_id)),
      version_(std::move(version)),
      coordinator_(std::move(coordinator)),
      emit_(std::move(emit)) {}

void InstallProgressReporter::report_install_progress(uint64_t percent) const {
  // Refused before the lock is taken; a stored value above 100 would also block later, valid
  // reports.
  if (percent > 100) return;
  UpdateProgress progress;
  {
    auto guard = coordinator_.record()->state_lock.lock();
    UpdateTaskState& state = guard->state;
    // Lets through only a rising percent of this very task while it is installing. With 33 stored,
    // another 33 is dropped and 66 passes; a report after the end, or from an earlier task,
    // changes nothing.
    if (state.kind != UpdateTaskState::Kind::Installing || state.task_id != task_id_ || state.version != version_ ||
        percent <= state.percent) {
      return;
    }
    state.percent = percent;
    progress = {state.task_id, state.version, percent};
  }
  // Called after the state lock is released, so an emitter may read the coordinator's state and a
  // slow one does not block others. An empty emitter still leaves the percent stored.
  if (emit_) emit_(progress);
}

}  // namespace scrivlane::update
