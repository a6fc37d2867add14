/*
 * Makes one non-blocking attempt to get the open document's text onto disk and records which parts
 * of that work were tried and which did not complete. emergency_save picks the path: a missing
 * lock or a transition only marks steps, a held conflict goes to rescue_conflicted, and any other
 * open document to save_in_place. Both helpers mark a step attempted before its work and finished
 * only after success, so a step cut off midway still reads as unfinished. The guard taken by
 * emergency_save lives until it returns, which lets the helpers work on a plain OpenDocument
 * reference.
 */
#include "store/emergency_save.h"

#include <algorithm>

#include "store/recovery_bundle.h"
#include "store/source_save.h"

namespace scrivlane::store {

std::string_view emergency_step_name(EmergencyStep step) {
  switch (step) {
    case EmergencyStep::RescueHeldMaterials:
      return "rescue-held-materials";
    case EmergencyStep::CoreModelSave:
      return "core-model-save";
  }
  return "";
}

void EmergencySteps::attempted(EmergencyStep step) {
  std::lock_guard lock(mu_);
  if (std::find(attempted_.begin(), attempted_.end(), step) == attempted_.end()) attempted_.push_back(step);
  // Checked apart from attempted_: a step that finished and is attempted again returns to
  // unfinished_ while attempted_ still lists it once.
  if (std::find(unfinished_.begin(), unfinished_.end(), step) == unfinished_.end()) unfinished_.push_back(step);
}

void EmergencySteps::finished(EmergencyStep step) {
  std::lock_guard lock(mu_);
  std::erase(unfinished_, step);
}

std::vector<EmergencyStep> EmergencySteps::attempted_steps() const {
  std::lock_guard lock(mu_);
  return attempted_;
}

std::vector<EmergencyStep> EmergencySteps::unfinished_steps() const {
  std::lock_guard lock(mu_);
  return unfinished_;
}

void report_emergency_step(EmergencySteps& report, EmergencyStep step) { report.attempted(step); }
void report_emergency_step_finished(EmergencySteps& report, EmergencyStep step) { report.finished(step); }

namespace {

// Returns its own copy, so the entries stay valid while the rescue they are passed to replaces
// doc.recovery_checkpoint.
std::vector<RescueEntry> checkpoint_materials(const OpenDocument& doc) {
  if (!doc.recovery_checkpoint) return {};
  return clone_rescue_materials(doc.recovery_checkpoint->materials);
}

void rescue_conflicted(OpenDocument& doc, const std::optional<std::string>& rescue_folder, EmergencySteps& report,
                       const std::optional<HeldRescue>& held) {
  // Marked before `held` is examined. Only a matching session with a digest clears it, so a
  // conflict without held materials leaves the step unfinished even when its bundle is written.
  report_emergency_step(report, EmergencyStep::RescueHeldMaterials);
  if (held && held->session == doc.session) {
    auto rescued = rescue_open_document(doc, held->entries, rescue_folder, held->digest);
    if (rescued && held->digest) {
      report_emergency_step_finished(report, EmergencyStep::RescueHeldMaterials);
    }
    return;
  }
  if (doc.dirty) {
    (void)rescue_open_document(doc, checkpoint_materials(doc), rescue_folder, std::nullopt);
    return;
  }
  // Clean but without a checkpoint: the file on disk is in conflict, so the model's text still
  // needs its first bundle.
  if (!doc.recovery_checkpoint) {
    (void)rescue_open_document(doc, {}, rescue_folder, std::nullopt);
    return;
  }
  // Lets a repeated emergency exit without further edits end here instead of writing a second
  // bundle.
  if (disk_matches_revision(doc.revision, *doc.recovery_checkpoint, std::nullopt)) return;
  (void)rescue_open_document(doc, checkpoint_materials(doc), rescue_folder, std::nullopt);
}

void save_in_place(OpenDocument& doc, const std::optional<std::string>& rescue_folder, EmergencySteps& report,
                   const std::optional<HeldRescue>& held) {
  // Held materials are not rescued on this path; the step stays unfinished.
  if (held) report_emergency_step(report, EmergencyStep::RescueHeldMaterials);
  if (!doc.dirty && !doc.needs_save) return;
  report_emergency_step(report, EmergencyStep::CoreModelSave);
  // The rescue below can clear doc.dirty, so the value is kept from before it.
  const bool was_dirty = doc.dirty;
  if (save_source(doc, SaveWitness::CheckFirst())) {
    report_emergency_step_finished(report, EmergencyStep::CoreModelSave);
    return;
  }
  // The file does not hold the text: keep it in a bundle, and leave the document dirty so that a
  // later save, close or exit still writes it (unless the save found a conflict, which the bundle
  // now preserves as on the conflict path).
  (void)rescue_open_document(doc, checkpoint_materials(doc), rescue_folder, std::nullopt);
  // Restores the old value rather than true: a document saved only for needs_save goes back to not
  // dirty.
  if (!doc.conflict_held) doc.dirty = was_dirty;
}

}  // namespace

void emergency_save(DocState& state, const std::optional<std::string>& rescue_folder, EmergencySteps& report,
                    const std::optional<HeldRescue>& held) {
  auto guard = state.try_lock();  // a poisoned lock is used regardless
  // The dirty flag cannot be consulted on this path, so the save step is reported whether or not
  // there was anything to save.
  if (!guard || (*guard)->transition() != nullptr) {
    if (held) report_emergency_step(report, EmergencyStep::RescueHeldMaterials);
    report_emergency_step(report, EmergencyStep::CoreModelSave);
    return;
  }
  OpenDocument* doc = (*guard)->open();
  // Without a document there is no text to save, so only held edits, if given, are reported as
  // unfinished.
  if (doc == nullptr) {
    if (held) report_emergency_step(report, EmergencyStep::RescueHeldMaterials);
    return;
  }
  if (doc->conflict_held) {
    rescue_conflicted(*doc, rescue_folder, report, held);
  } else {
    save_in_place(*doc, rescue_folder, report, held);
  }
}

}  // namespace scrivlane::store
