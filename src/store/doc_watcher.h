// Watching the open document's file for changes made by anything but this process.
//
// While a document is open, a FileWatcher watches the folder that holds its file (the folder,
// not the file, so the watch survives the file being replaced by a rename, as the store's own
// staged write does). Each change that concerns the document's file is checked by content
// against the file-observation registry: the store's own writes stay silent, and a foreign
// version becomes the open document's held conflict and is announced to the page at once as
// "v2-document-external-change".
//
// Locks: the handler runs on the watcher's reader thread and takes DocState (twice, never while
// the event is built or sent), then the event sequence lock. Stopping a watcher waits for its
// handler, so a binding is never dropped (and its watcher never stopped) while DocState is held,
// nor from the watcher's own handler. DocWatcher comes before DocState.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/poison_mutex.h"
#include "ipc/event_emitter.h"
#include "ipc/event_frame.h"
#include "platform/file_watcher.h"
#include "store/doc_state.h"

namespace scrivlane::store {

inline constexpr std::string_view kExternalChangeEvent = "v2-document-external-change";

// One bound watcher and the document path (the source path as text) it serves. Dropping it stops
// the watcher.
struct DocWatchBinding {
  std::unique_ptr<platform::FileWatcher> watcher;
  std::string document_path;
};

// The managed state: at most one binding, created empty.
//
// Whoever takes a binding out drops it only after releasing DocState (taking it out under both
// locks is fine): its watcher's handler may be waiting for DocState.
class DocWatcher : public base::PoisonMutex<std::optional<DocWatchBinding>> {};

// The change handler of a document's watcher.
class DocWatchHandler {
 public:
  // `canonical_path` is compared with the paths of file-system events; `document_path` (the
  // source path as text) is handed to on_document_file_changed.
  DocWatchHandler(std::shared_ptr<DocState> doc_state, std::shared_ptr<ipc::EventEmitter> emitter,
                  std::string canonical_path, std::string document_path);

  // One batch of the watcher: a watcher error is dropped; a create, modify or remove event whose
  // path equals the canonical path (component by component), or a rescan (events were lost),
  // calls on_document_file_changed once for the batch; events about other files are dropped.
  void on_watch_event(const platform::FileWatchBatch& batch) const;

  const std::string& canonical_path() const { return canonical_path_; }
  const std::string& document_path() const { return document_path_; }

 private:
  std::shared_ptr<DocState> doc_state_;
  std::shared_ptr<ipc::EventEmitter> emitter_;
  std::string canonical_path_;
  std::string document_path_;
};

// Checks `path` against the open document and acts. Does nothing when DocState is poisoned, a
// transition is in progress, no document is open, or `path` does not name the open document (it
// names it when it equals the source path or the canonical path component by component, or when
// its canonical form equals the canonical path byte for byte). Otherwise observes the file
// (files/observation_registry.h): this process's own version does nothing; a foreign one becomes
// the held observation with conflict-held set, and is announced when, with DocState taken again,
// the same document still holds that same conflict. An exhausted event sequence or a failed emit
// sends nothing; the held conflict stays. Needs: the caller holds no lock.
void on_document_file_changed(DocState& doc_state, ipc::EventEmitter& emitter, std::string_view path);

// Sends {"eventSeq","scope":{"kind":"document","session"},"payload":{"document",
// "observation":{"conflict","observedHash"}}} as "v2-document-external-change" (taking the event
// sequence lock). Also used to replay a held conflict to a page that loaded after it.
ipc::EmitOutcome emit_external_change(ipc::EventEmitter& emitter, DocumentSession session, std::string_view document,
                                      const ExternalObservation& observation);

// A watcher, not yet watching anything, whose handler is a DocWatchHandler. Failure:
// "创建 watcher 失败: {os text}".
base::Result<std::unique_ptr<platform::FileWatcher>> create_document_watcher(std::shared_ptr<DocState> doc_state,
                                                                             std::shared_ptr<ipc::EventEmitter> emitter,
                                                                             std::string canonical_path,
                                                                             std::string document_path);

}  // namespace scrivlane::store
