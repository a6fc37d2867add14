/*
 * Carries out the four effects against the managed states: each fetches its states, compares its
 * payload with the open document under the DocState lock, and asks whether the attempt is still
 * admissible before it changes anything. An answer about some other document goes through
 * complete_for_target with the value found, while success carries the value of the payload's own
 * document. The bind has to let go of DocState halfway to swap watchers, so it makes both checks
 * twice.
 */
#include "lifecycle/watcher_effects.h"

#include <optional>
#include <utility>

#include "base/path.h"
#include "base/utf.h"
#include "client/published_context.h"
#include "files/document_path.h"
#include "store/doc_watcher.h"

namespace scrivlane::lifecycle {
namespace {

// The open document's path target value: Path(its document reference) with its session.
EffectTargetValue open_path_target(const store::OpenDocument& open) {
  // Takes the canonical path because that is the field a payload's document_ref is compared with;
  // the path as opened can differ from it, for instance through a link.
  return EffectTargetValue::of_path(open.canonical_path, open.session);
}

}  // namespace

// The session tells two openings of one file apart, so a payload from before a reopening no longer
// matches even when both paths do.
bool effect_document_is_open(const EffectDocument& doc, const store::OpenDocument& open) {
  return doc.session == open.session && doc.document_ref == open.canonical_path &&
         base::same_path(doc.source_path, open.source_path);
}

// `open` points into a locked slot, so the value must be built while that lock is still held.
EffectTargetValue open_document_target(const store::OpenDocument* open) {
  if (open == nullptr) return EffectTargetValue::none();
  return EffectTargetValue::of_session(open->session);
}

void observe_document_file_once(store::DocState& doc_state, ipc::EventEmitter& events, std::string_view source_path) {
  store::on_document_file_changed(doc_state, events, source_path);
}

base::Result<void> grant_asset_scope(platform::Shell& app, std::string_view folder) {
  return app.allow_file_access(base::join_path(folder, "**"));
}

EffectApplication apply_watcher_bind(platform::Shell& app, const std::shared_ptr<ipc::EventEmitter>& events,
                                     const WatcherBindPayload& payload, const EffectAttemptContext& context) {
  const EffectDocument& d = payload.document;
  auto doc_state = app.states().try_get<store::DocState>();
  auto doc_watcher = app.states().try_get<store::DocWatcher>();
  // Nothing is locked or changed yet. Every failure from here to the creation of the new watcher
  // leaves an existing binding running.
  if (!doc_state || !doc_watcher || !events) return EffectApplication::failed();
  const EffectTargetValue own = EffectTargetValue::of_session(d.session);

  std::string source_text = base::utf8_lossy(d.source_path);
  // The folder to watch comes from the canonical path, while the binding keeps the path as opened.
  // If links/Book.md points to real/Book.md, the watch is on real and source_text stays
  // links/Book.md.
  auto canonical = files::canonicalize_document_path(d.source_path);
  if (!canonical) return EffectApplication::failed();
  auto folder = base::path_parent(*canonical);
  if (!folder || folder->empty()) return EffectApplication::failed();
  // Only created here, before any lock is taken; watching begins with watch() below, after the old
  // watch has stopped.
  auto created = store::create_document_watcher(doc_state, events, *canonical, source_text);
  if (!created) return EffectApplication::failed();
  std::unique_ptr<platform::FileWatcher> watcher = std::move(*created);

  auto bindings = doc_watcher->lock();
  auto slot = doc_state->lock();
  const store::OpenDocument* open = slot->present();
  if (open == nullptr || !effect_document_is_open(d, *open)) {
    // Copied out first, because `open` must not be read once the slot is unlocked.
    EffectTargetValue now_open = open_document_target(open);
    slot.unlock();
    bindings.unlock();
    return complete_for_target(context, std::move(now_open));
  }
  // Asked with DocState held, so the document cannot change between its check and this one. A
  // refusal here still leaves the old binding in place.
  if (!effect_still_admissible(context, own)) return EffectApplication::not_run();

  // Leaves the shared binding empty, so each early return from here on ends with no watch stored.
  std::optional<store::DocWatchBinding> old = std::exchange(*bindings, std::nullopt);
  // With DocState still held, stopping a watch whose handler waits for that lock could leave the
  // two threads waiting for each other.
  slot.unlock();
  old.reset();  // stops the old watch; its handler may have been waiting for DocState

  if (auto started = watcher->watch(*folder); !started) {
    bindings.unlock();
    return EffectApplication::failed();  // the document stays unwatched until the next bind
  }

  // The document may have been closed or replaced while DocState was free, so the earlier answers
  // no longer count and the pointer is fetched anew. If a check fails now, the started watcher is
  // still owned by `watcher` and ends with this function, after both locks are released.
  auto again = doc_state->lock();
  open = again->present();
  if (open == nullptr || !effect_document_is_open(d, *open)) {
    EffectTargetValue now_open = open_document_target(open);
    again.unlock();
    bindings.unlock();
    return complete_for_target(context, std::move(now_open));
  }
  if (!effect_still_admissible(context, own)) {
    again.unlock();
    bindings.unlock();
    return EffectApplication::not_run();
  }
  *bindings = store::DocWatchBinding{std::move(watcher), source_text};
  again.unlock();
  bindings.unlock();

  // Must follow watch(): a change made before the watch began is found here, and a later one by
  // the watcher. Checking first would leave a gap between the two.
  observe_document_file_once(*doc_state, *events, source_text);
  return EffectApplication::completed(own);
}

EffectApplication apply_watcher_unbind(platform::Shell& app, const WatcherUnbindPayload& payload,
                                       const EffectAttemptContext& context) {
  auto doc_state = app.states().try_get<store::DocState>();
  auto doc_watcher = app.states().try_get<store::DocWatcher>();
  if (!doc_state || !doc_watcher) return EffectApplication::failed();
  // Declared outside the block so that the binding outlives both guards; destroyed inside, the
  // watcher would be stopped with DocState held.
  std::optional<store::DocWatchBinding> taken;
  {
    auto bindings = doc_watcher->lock();
    auto slot = doc_state->lock();
    // Any open document stops the unbind, even the payload's own. With none open, the binding is
    // taken without comparing its path with the payload.
    if (const store::OpenDocument* open = slot->present()) {
      return complete_for_target(context, EffectTargetValue::of_session(open->session));
    }
    const EffectTargetValue own = EffectTargetValue::of_session(payload.document.session);
    if (!effect_still_admissible(context, own)) return EffectApplication::not_run();
    taken = std::exchange(*bindings, std::nullopt);
  }
  taken.reset();  // stops the watch outside both locks
  return EffectApplication::completed(EffectTargetValue::of_session(payload.document.session));
}

EffectApplication apply_api_context_publish(platform::Shell& app, const ApiContextPublishPayload& payload,
                                            const EffectAttemptContext& context) {
  auto doc_state = app.states().try_get<store::DocState>();
  auto published = app.states().try_get<client::PublishedContext>();
  if (!doc_state || !published) return EffectApplication::failed();
  const EffectTargetValue own = EffectTargetValue::of_path(payload.primary.document_ref, payload.primary.session);

  auto slot = doc_state->lock();
  const store::OpenDocument* open = slot->present();
  if (open == nullptr) {
    // A payload with a successor expects a document to be open, so finding none is only reported.
    // Without a successor it stands for a close, and the served context is cleared.
    if (payload.successor) return complete_for_target(context, EffectTargetValue::none());
    auto served = published->lock();
    if (!effect_still_admissible(context, own)) return EffectApplication::not_run();
    served->reset();
    return EffectApplication::completed(own);
  }
  const auto& s = payload.successor;
  // The test for a missing successor must come first, as the other two read it.
  if (!s || s->session != open->session || s->document_ref != open->canonical_path) {
    return complete_for_target(context, open_path_target(*open));
  }
  auto served = published->lock();
  if (!effect_still_admissible(context, own)) return EffectApplication::not_run();
  const auto& record = served->publication;
  // The session counts as well as the path: a record for the same file from session 3 does not
  // count for session 4 and is replaced. A full match is kept, since what is served may hold more
  // than "doc", such as a node.
  const bool page_published_it = record && record->doc == s->document_ref && record->session == s->session;
  if (!page_published_it) {
    served->publication.reset();
    served->served = nlohmann::json{{"doc", s->document_ref}};
  }
  return EffectApplication::completed(own);
}

EffectApplication apply_asset_scope_grant(platform::Shell& app, const AssetScopeGrantPayload& payload,
                                          const EffectAttemptContext& context) {
  const EffectDocument& d = payload.document;
  auto doc_state = app.states().try_get<store::DocState>();
  if (!doc_state) return EffectApplication::failed();
  const EffectTargetValue own = EffectTargetValue::of_path(d.document_ref, d.session);

  auto slot = doc_state->lock();
  const store::OpenDocument* open = slot->present();
  if (open == nullptr) return complete_for_target(context, EffectTargetValue::none());
  if (!effect_document_is_open(d, *open)) return complete_for_target(context, open_path_target(*open));
  if (!effect_still_admissible(context, own)) return EffectApplication::not_run();
  // The folder of the path as opened; a document directly in the root folder grants nothing.
  auto folder = base::path_parent(d.source_path);
  if (!folder || folder->empty() || !base::path_parent(*folder)) return EffectApplication::completed(own);
  // DocState stays locked through the grant, so the document just checked is still the open one
  // when its folder is allowed.
  if (!grant_asset_scope(app, *folder)) return EffectApplication::failed();
  return EffectApplication::completed(own);
}

}  // namespace scrivlane::lifecycle
