// The bounded rescue of the open document when the application must stop without the page
// settling it (forced exit, quit request, window close).
//
// Never waits for DocState: the lock is tried once, and a busy lock (or a transition in progress)
// is reported as unfinished steps. A document holding a conflict is kept in a recovery bundle and
// never saved in place; a dirty document without conflict is saved in place, and when that save
// fails it is kept in a recovery bundle as well and stays dirty, so a later save still writes it.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/doc_state.h"

namespace scrivlane::store {

// The store's steps of the emergency report.
enum class EmergencyStep : uint8_t {
  RescueHeldMaterials = 0,  // "rescue-held-materials"
  CoreModelSave = 1,        // "core-model-save"
};

std::string_view emergency_step_name(EmergencyStep step);

// The attempted and unfinished steps of one emergency exit, behind their own mutex (the
// emergency-exit coordinator reads them from another thread at any time).
class EmergencySteps {
 public:
  // Adds the step to attempted and to unfinished, each only when not already there.
  void attempted(EmergencyStep step);
  // Removes the step from unfinished.
  void finished(EmergencyStep step);

  std::vector<EmergencyStep> attempted_steps() const;
  std::vector<EmergencyStep> unfinished_steps() const;

 private:
  mutable std::mutex mu_;
  std::vector<EmergencyStep> attempted_;
  std::vector<EmergencyStep> unfinished_;
};

void report_emergency_step(EmergencySteps& report, EmergencyStep step);
void report_emergency_step_finished(EmergencySteps& report, EmergencyStep step);

// The unsaved material edits the page holds for a document, normalised to plain values: one
// entry per material in the page's order, and the page's payload digest only when it verified.
struct HeldRescue {
  DocumentSession session = 0;
  std::vector<RescueEntry> entries;
  std::optional<std::string> digest;
};

// Rescues the open document of `state` as described above, marking the report's steps. Holds
// DocState (if it gets it) for the whole work and takes only the report's mutex and the
// observation registry inside it. Errors show only as unfinished steps.
void emergency_save(DocState& state, const std::optional<std::string>& rescue_folder, EmergencySteps& report,
                    const std::optional<HeldRescue>& held);

}  // namespace scrivlane::store
