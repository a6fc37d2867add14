/*
 * Turns file-system events into held conflicts and announcements for the open document. A batch
 * that concerns the document leads to one content check, made under the DocState lock, which may
 * store a foreign version in the record. The lock is then released and taken again to confirm that
 * the conflict still stands, and the event is sent with no DocState lock held. The created watcher
 * owns a callback that keeps the handler and its shared state alive.
 */
#include "store/doc_watcher.h"

#include <variant>

#include "base/path.h"
#include "files/document_path.h"
#include "store/conflict_hold.h"

namespace scrivlane::store {

namespace {

bool names_open_document(const OpenDocument& doc, std::string_view path) {
  if (base::same_path(path, doc.source_path) || base::same_path(path, doc.canonical_path)) return true;
  // Catches another name for the same file, such as a second symlink to it. A path that cannot be
  // canonicalized counts as no match.
  auto canonical = files::canonicalize_document_path(path);
  return canonical && *canonical == doc.canonical_path;
}

}  // namespace

DocWatchHandler::DocWatchHandler(std::shared_ptr<DocState> doc_state, std::shared_ptr<ipc::EventEmitter> emitter,
                                 std::string canonical_path, std::string document_path)
    : doc_state_(std::move(doc_state)),
      emitter_(std::move(emitter)),
      canonical_path_(std::move(canonical_path)),
      document_path_(std::move(document_path)) {}

void DocWatchHandler::on_watch_event(const platform::FileWatchBatch& batch) const {
  if (batch.error) return;
  for (const platform::FileEvent& event : batch.events) {
    // Lost events may have hidden a change of the document itself.
    bool concerns = event.kind == platform::FileEventKind::Rescan || base::same_path(event.path, canonical_path_);
    if (concerns) {
      // One call is enough for the batch, because the check looks at the file's present content,
      // not at the event. The stored document path is passed on, since a rescan need not carry a
      // path.
      on_document_file_changed(*doc_state_, *emitter_, document_path_);
      return;
    }
  }
}

void on_document_file_changed(DocState& doc_state, ipc::EventEmitter& emitter, std::string_view path) {
  // Copies that outlive the first lock, so the recheck and the event do not depend on a pointer
  // into the record.
  DocumentSession session = 0;
  std::string document;
  ExternalObservation observation;
  {
    auto slot = doc_state.lock();
    if (slot.was_poisoned()) return;
    OpenDocument* doc = slot->open();
    if (doc == nullptr) return;  // nothing open, or a transition in progress
    if (!names_open_document(*doc, path)) return;
    // Three outcomes: an error, an empty value for this process's own version, or a foreign
    // observation that the record now holds.
    auto held = observe_and_hold_conflict(*doc);
    if (!held || !*held) return;  // no answer, or this process's own version
    session = doc->session;
    document = doc->canonical_path;
    observation = std::move(**held);
  }
  {
    // Announce only what still stands: a save or another observation may have come in between.
    auto slot = doc_state.lock();
    if (slot.was_poisoned()) return;
    // Unlike open() above, present() also returns a record in transition, so a transition begun
    // since the first lock does not suppress the announcement.
    const OpenDocument* doc = slot->present();
    if (doc == nullptr || doc->session != session || doc->canonical_path != document) return;
    if (!doc->conflict_held || !doc->held_observation) return;
    // If another observation has replaced the held one, this one is out of date and is dropped.
    if (doc->held_observation->id != observation.id ||
        doc->held_observation->observed_hash != observation.observed_hash) {
      return;
    }
  }
  (void)emit_external_change(emitter, session, document, observation);
}

ipc::EmitOutcome emit_external_change(ipc::EventEmitter& emitter, DocumentSession session, std::string_view document,
                                      const ExternalObservation& observation) {
  // The callback writes only the payload member; the sequence number and the scope come from the
  // framing.
  return ipc::emit_framed_event(emitter, kExternalChangeEvent, ipc::EventScope::document(session),
                                [&](base::JsonWriter& w) {
                                  w.key("payload").begin_object();
                                  w.key("document").string(document);
                                  w.key("observation").begin_object();
                                  w.key("conflict").string(observation.id);
                                  w.key("observedHash").string(observation.observed_hash);
                                  w.end_object();
                                  w.end_object();
                                });
}

base::Result<std::unique_ptr<platform::FileWatcher>> create_document_watcher(std::shared_ptr<DocState> doc_state,
                                                                             std::shared_ptr<ipc::EventEmitter> emitter,
                                                                             std::string canonical_path,
                                                                             std::string document_path) {
  auto handler = std::make_shared<DocWatchHandler>(std::move(doc_state), std::move(emitter), std::move(canonical_path),
                                                   std::move(document_path));
  // The lambda holds its own reference to the handler, so the handler, and through it DocState and
  // the emitter, live as long as the callback does.
  auto watcher = platform::FileWatcher::create(
      [handler](const platform::FileWatchBatch& batch) { handler->on_watch_event(batch); });
  if (!watcher) return base::fail("创建 watcher 失败: " + watcher.error().text());
  return std::move(*watcher);
}

}  // namespace scrivlane::store
