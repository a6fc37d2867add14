// Download progress of the install task, from the task to the page: the reporter accepts only a
// percent that rises above the one recorded for the task, and the emitter sends each accepted one
// as the event "v2-update-progress".
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "ipc/event_emitter.h"
#include "platform/shell/shell.h"
#include "update/update_task_coordinator.h"

namespace scrivlane::update {

inline constexpr std::string_view kUpdateProgressEvent = "v2-update-progress";

// The event's payload {"taskId","version","percent"}, in this order; percent from 1 to 100.
struct UpdateProgress {
  std::string task_id;
  std::string version;
  uint64_t percent = 0;

  friend bool operator==(const UpdateProgress&, const UpdateProgress&) = default;
};

// Sends `progress` as "v2-update-progress" in the common event frame with the scope
// {"kind":"app"}, through the process-wide event sequence; nothing when the sequence is
// exhausted. A failed delivery is ignored.
void emit_update_progress(ipc::EventEmitter& emitter, const UpdateProgress& progress);

// The progress emitter: a shared callable that sends an UpdateProgress.
using ProgressEmitter = std::function<void(const UpdateProgress&)>;
// The emitter over the application shell (it keeps a shared shell alive while it exists).
ProgressEmitter shell_progress_emitter(platform::Shell& app);

// The progress reporter of one task.
class InstallProgressReporter {
 public:
  InstallProgressReporter(std::string task_id, std::string version, UpdateTaskCoordinator coordinator,
                          ProgressEmitter emit);

  // report_install_progress: a percent above 100 is ignored. Under the state lock, only while the
  // state is Installing with this task id and version and `percent` is above the stored percent,
  // the percent is stored; then, the lock released, the emitter is called with it. So a task's
  // events carry strictly rising percents from 1 to 100, and none after its end.
  void report_install_progress(uint64_t percent) const;
  void operator()(uint64_t percent) const { report_install_progress(percent); }

 private:
  std::string task_id_;
  std::string version_;
  UpdateTaskCoordinator coordinator_;
  ProgressEmitter emit_;
};

}  // namespace scrivlane::update
