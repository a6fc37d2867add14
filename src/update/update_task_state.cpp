/*
 * Turns a task state into its JSON text, with the members chosen by the kind, so a field that does
 * not belong to the kind is left out even if it is set. The order of the calls is the order of the
 * members in the text.
 */
#include "update/update_task_state.h"

#include "base/json_writer.h"

namespace scrivlane::update {

std::string update_task_state_json(const UpdateTaskState& state) {
  base::JsonWriter w;
  w.begin_object();
  // There is no default case: a kind without a case here would come out as an empty object.
  switch (state.kind) {
    case UpdateTaskState::Kind::Idle:
      w.key("status").string("idle");
      break;
    case UpdateTaskState::Kind::Installing:
      w.key("status").string("installing");
      w.key("taskId").string(state.task_id);
      w.key("version").string(state.version);
      w.key("percent").uint(state.percent);
      break;
    case UpdateTaskState::Kind::Installed:
      w.key("status").string("installed");
      w.key("taskId").string(state.task_id);
      w.key("version").string(state.version);
      break;
    case UpdateTaskState::Kind::Failed:
      w.key("status").string("failed");
      w.key("taskId").string(state.task_id);
      w.key("version").string(state.version);
      w.key("error").string(state.error);
      break;
  }
  w.end_object();
  return w.take();
}

}  // namespace scrivlane::update
