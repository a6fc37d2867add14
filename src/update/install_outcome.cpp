/*
 * Turns an install outcome into its JSON reply; the order of the key calls fixes the member order.
 */
#include "update/install_outcome.h"

#include "base/json_writer.h"

namespace scrivlane::update {

std::string install_outcome_json(const InstallOutcome& outcome) {
  base::JsonWriter w;
  w.begin_object();
  w.key("taskId").string(outcome.task_id);
  w.key("version").string(outcome.version);
  w.key("status").string(outcome.status);
  w.end_object();
  return w.take();
}

}  // namespace scrivlane::update
