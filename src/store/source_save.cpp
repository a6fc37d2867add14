#include "store/source_save.h"

#include <memory>
#include <variant>
#include <vector>

#include "document/links.h"
#include "document/renderer.h"
#include "files/observation_registry.h"
#include "files/staged_write.h"
#include "store/conflict_hold.h"

namespace scrivlane::store {

base::Result<void> save_source(OpenDocument& doc, const SaveWitness& witness) {
  const std::string& path = doc.canonical_path;

  // Link labels follow their targets' titles; a refresh that changes the text is a model change.
  // The copy to put back is needed only when a changed text could not raise the revision. This
  // comes before any look at the disk: an exhausted revision answers with the observation
  // registry untouched.
  std::optional<document::Document> before;
  if (doc.revision >= base::kMaxSafeInteger) before = doc.model;
  // The refresh changes bodies only: one walk of the outline serves both renders.
  std::vector<const document::Node*> outline = doc.model.outline_nodes(document::kRootId);
  std::string text = document::render_document_text(doc.model, outline);
  if (document::refresh_link_labels(doc.model, outline)) {
    std::string refreshed = document::render_document_text(doc.model, outline);
    if (refreshed != text) {
      if (doc.revision >= base::kMaxSafeInteger) {
        doc.model = std::move(*before);
        return base::fail(std::string(kRevisionExhausted));
      }
      ++doc.revision;
      text = std::move(refreshed);
    }
  }

  if (witness.kind == SaveWitness::Kind::CheckFirst) {
    auto seen = files::find_external_version(path);
    if (!seen) return std::unexpected(std::move(seen.error()));
    if (*seen) {
      hold_conflict(doc, std::move(**seen));
      return base::fail_rv("external-change");
    }
  }

  // The bytes are this process's write in flight from before the staging file is made, so the
  // watcher and every check see the renamed file as our own. The registry keeps the very bytes
  // written (shared, not copied, and not hashed unless an answer names their digest).
  const auto written = std::make_shared<const std::string>(std::move(text));
  files::register_own_write(path, written);

  files::StagedWriteOptions options;
  options.pre_rename = [&](std::string_view) -> std::optional<base::OsError> {
    bool refused = false;
    if (witness.kind == SaveWitness::Kind::Expect) {
      refused = files::read_disk_observation(path) != witness.observed_hash;
    } else {
      auto seen = files::find_external_version(path);
      // A registry that cannot answer is no proof of our own version: refuse.
      refused = !seen || seen->has_value();
    }
    if (!refused) return std::nullopt;
    return base::OsError::from_message(std::string(kSourceWitnessChanged));
  };

  files::StagedWriteOutcome outcome = files::run_staged_write(path, *written, options);

  if (outcome.kind == files::StagedWriteOutcome::Kind::Failed) {
    files::forget_own_write(path);
    const files::StagedWriteError& failure = *outcome.failure;
    if (failure.phase == files::StagedWritePhase::PreRename && failure.error.code == 0 &&
        failure.error.message == kSourceWitnessChanged) {
      hold_refused_write_conflict(doc);
      return base::fail_rv("external-change");
    }
    return base::fail(files::write_failed_error(path, failure));
  }

  files::commit_own_write(path, *written);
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
