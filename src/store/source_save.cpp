#include "store/source_save.h"

#include <sched.h>

#include <memory>
#include <optional>
#include <type_traits>
#include <variant>
#include <vector>

#include "base/thread_pool.h"
#include "document/link_labels.h"
#include "document/renderer.h"
#include "files/observation_registry.h"
#include "files/staged_write.h"
#include "store/conflict_hold.h"

namespace scrivlane::store {

namespace {

// The pool of the save's helper tasks (the first disk check's read and the label check, run
// beside the render). Its workers are joined when the process ends.
base::ThreadPool& save_pool() {
  static base::ThreadPool pool("source-save", 2);
  return pool;
}

// True when this thread may run on more than one CPU: only then does a helper task run beside
// the save instead of taking turns with it.
bool helpers_can_run_beside() {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (::sched_getaffinity(0, sizeof allowed, &allowed) != 0) return true;
  return CPU_COUNT(&allowed) > 1;
}

// A helper task of one save: `f()` run on the pool, waited for by take() or, on any other way
// out of the save (an unwinding exception included), by the destructor, so that no task outlives
// what it reads. take() runs `f()` on the calling thread instead when the task did not finish
// (it threw, or no worker could start), so its exception, if any, takes the usual way; and so
// does every helper when `beside` is false.
template <class F>
class Helper {
 public:
  using R = std::invoke_result_t<F&>;
  Helper(F f, bool beside) : f_(std::move(f)) {
    if (beside) task_.emplace(save_pool().spawn_blocking(f_));
  }
  ~Helper() {
    if (task_) (void)task_->wait();
  }
  Helper(const Helper&) = delete;
  Helper& operator=(const Helper&) = delete;

  R take() {
    if (!task_) return f_();
    base::TaskResult<R> done = task_->wait();
    task_.reset();
    return done ? std::move(*done) : f_();
  }

 private:
  F f_;
  std::optional<base::BlockingTask<R>> task_;
};

}  // namespace

base::Result<void> save_source(OpenDocument& doc, const SaveWitness& witness) {
  const std::string& path = doc.canonical_path;

  // The first disk check reads the file beside the render and the label check (it needs nothing
  // of the model); what it found is recorded and answered only after them. The file is read
  // before this process writes it, as before; a foreign version that lands after the read is
  // found by the check before the rename.
  const bool beside = helpers_can_run_beside();
  auto read_disk = [&path] { return files::ExternalVersionRead::read(path); };
  std::optional<Helper<decltype(read_disk)>> first_read;
  if (witness.kind == SaveWitness::Kind::CheckFirst) first_read.emplace(read_disk, beside);

  // Link labels follow their targets' titles; a refresh that changes the text is a model change.
  // The copy to put back is needed only when a changed text could not raise the revision. This
  // comes before the first check answers: an exhausted revision answers with the observation
  // registry untouched.
  std::optional<document::Document> before;
  if (doc.revision >= base::kMaxSafeInteger) before = doc.model;
  // The refresh changes bodies only: one walk of the outline serves both renders. Which bodies
  // may want their labels refreshed is found beside the render (both only read the model); only
  // those get the full refresh.
  std::vector<const document::Node*> outline = doc.model.outline_nodes(document::kRootId);
  std::vector<size_t> stale;
  std::string text;
  {
    auto check_labels = [&doc, &outline] { return document::stale_label_bodies(doc.model, outline); };
    Helper<decltype(check_labels)> label_check(check_labels, beside);
    text = document::render_document_text(doc.model, outline);
    stale = label_check.take();
  }
  if (!stale.empty() && document::refresh_link_labels(doc.model, outline, stale)) {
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

  if (first_read) {
    auto seen = first_read->take().answer();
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
