#include "store/source_save.h"

#include <variant>

#include "base/named_thread.h"
#include "document/links.h"
#include "document/renderer.h"
#include "files/observation_registry.h"
#include "files/staged_write.h"
#include "store/conflict_hold.h"

namespace scrivlane::store {

base::Result<void> save_source(OpenDocument& doc, const SaveWitness& witness) {
  const std::string& path = doc.canonical_path;

  // The disk check before writing reads and hashes the file; it needs nothing of the model, so it
  // runs beside the rendering.
  std::optional<base::Result<files::ObserveOutcome>> first_check;
  base::NamedThread checker;
  if (witness.kind == SaveWitness::Kind::CheckFirst) {
    checker = base::NamedThread("source-save-check", [&] { first_check = files::observe_external_version(path); });
  }

  // Link labels follow their targets' titles; a refresh that changes the text is a model change.
  // The copy to put back is needed only when a changed text could not raise the revision.
  std::optional<document::Document> before;
  if (doc.revision >= kMaxSafeInteger) before = doc.model;
  std::string text = document::render_document_text(doc.model);
  bool exhausted = false;
  if (document::refresh_link_labels(doc.model)) {
    std::string refreshed = document::render_document_text(doc.model);
    if (refreshed != text) {
      if (doc.revision >= kMaxSafeInteger) {
        doc.model = std::move(*before);
        exhausted = true;
      } else {
        ++doc.revision;
        text = std::move(refreshed);
      }
    }
  }
  if (checker.joinable()) {
    if (auto panic = checker.join()) return base::fail(*panic);
  }
  if (exhausted) return base::fail(std::string(kRevisionExhausted));

  if (first_check) {
    if (!*first_check) return base::fail(first_check->error());
    if (auto* foreign = std::get_if<files::ExternalObservation>(&**first_check)) {
      hold_conflict(doc, std::move(*foreign));
      return base::fail_rv("external-change");
    }
  }

  // The bytes are this process's write in flight from before the rename on, so the watcher and
  // every check see the renamed file as our own. Hashing them runs beside the staging write and
  // is waited for before the pre-rename check.
  base::NamedThread registrar("source-save-own", [&] { files::register_own_write(path, text); });
  auto registered = [&]() -> bool { return !registrar.joinable() || !registrar.join().has_value(); };

  files::StagedWriteOptions options;
  options.pre_rename = [&](std::string_view) -> std::optional<base::OsError> {
    bool refused = !registered();
    if (refused) {
      // Without the registration the rename would look foreign: do not write.
    } else if (witness.kind == SaveWitness::Kind::Expect) {
      refused = files::read_disk_observation(path) != witness.observed_hash;
    } else {
      auto seen = files::observe_external_version(path);
      // A registry that cannot answer is no proof of our own version: refuse.
      refused = !seen || std::holds_alternative<files::ExternalObservation>(*seen);
    }
    if (!refused) return std::nullopt;
    return base::OsError::from_message(std::string(kSourceWitnessChanged));
  };

  files::StagedWriteOutcome outcome = files::run_staged_write(path, text, options);
  (void)registered();

  if (outcome.kind == files::StagedWriteOutcome::Kind::Failed) {
    files::forget_own_write(path);
    const files::StagedWriteError& failure = *outcome.failure;
    if (failure.phase == files::StagedWritePhase::PreRename && failure.error.code == 0 &&
        failure.error.message == kSourceWitnessChanged) {
      hold_refused_write_conflict(doc);
      return base::fail_rv("external-change");
    }
    return base::fail(files::write_failed_text(path, failure));
  }

  files::commit_own_write(path, text);
  if (outcome.kind == files::StagedWriteOutcome::Kind::CommittedWithFolderWarning) {
    files::push_durability_warning(files::folder_warning_text(path, *outcome.folder_error));
  }
  doc.dirty = false;
  doc.recovery_checkpoint.reset();
  if (witness.kind != SaveWitness::Kind::CheckFirst) doc.conflict_held = false;
  doc.held_observation.reset();
  doc.needs_save = false;
  return {};
}

}  // namespace scrivlane::store
