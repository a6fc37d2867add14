#include "store/source_save.h"

#include <variant>

#include "document/links.h"
#include "document/renderer.h"
#include "files/observation_registry.h"
#include "files/staged_write.h"

namespace scrivlane::store {

namespace {

// Holds the foreign version as the document's conflict.
void hold_conflict(OpenDocument& doc, files::ExternalObservation observation) {
  doc.conflict_held = true;
  doc.held_observation = std::move(observation);
}

}  // namespace

base::Result<void> save_source(OpenDocument& doc, const SaveWitness& witness) {
  const std::string& path = doc.canonical_path;

  // Link labels follow their targets' titles; a refresh that changes the text is a model change.
  document::Document before = doc.model;
  const std::string old_text = document::render_document_text(doc.model);
  std::string text = old_text;
  if (document::refresh_link_labels(doc.model)) {
    text = document::render_document_text(doc.model);
    if (text != old_text) {
      if (doc.revision >= kMaxSafeInteger) {
        doc.model = std::move(before);
        return base::fail(std::string(kRevisionExhausted));
      }
      ++doc.revision;
    }
  }

  if (witness.kind == SaveWitness::Kind::CheckFirst) {
    auto seen = files::observe_external_version(path);
    if (!seen) return base::fail(seen.error());
    if (auto* foreign = std::get_if<files::ExternalObservation>(&*seen)) {
      hold_conflict(doc, std::move(*foreign));
      return base::fail_rv("external-change");
    }
  }

  files::StagedWriteOptions options;
  options.pre_rename = [&](std::string_view) -> std::optional<base::OsError> {
    bool refused = false;
    if (witness.kind == SaveWitness::Kind::Expect) {
      refused = files::read_disk_observation(path) != witness.observed_hash;
    } else {
      auto seen = files::observe_external_version(path);
      // A registry that cannot answer is no proof of our own version: refuse.
      refused = !seen || std::holds_alternative<files::ExternalObservation>(*seen);
    }
    if (!refused) return std::nullopt;
    return base::OsError::from_message(std::string(kSourceWitnessChanged));
  };

  files::register_own_write(path, text);
  files::StagedWriteOutcome outcome = files::run_staged_write(path, text, options);

  if (outcome.kind == files::StagedWriteOutcome::Kind::Failed) {
    files::forget_own_write(path);
    const files::StagedWriteError& failure = *outcome.failure;
    if (failure.phase == files::StagedWritePhase::PreRename && failure.error.code == 0 &&
        failure.error.message == kSourceWitnessChanged) {
      // Record the foreign version as the entry's last observation, then hold it.
      (void)files::observe_external_version(path);
      doc.conflict_held = true;
      if (auto last = files::last_observation(path)) doc.held_observation = std::move(*last);
      return base::fail_rv("external-change");
    }
    return base::fail(files::write_failed_text(path, failure));
  }

  files::record_written_witness(path, text);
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
