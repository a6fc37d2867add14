// The post-commit effects that keep the surroundings of the open document in step with a
// committed transition: watcher-bind and watcher-unbind (the file watch of the document's
// folder), api-context-publish (the writing context served to the dictation companion) and
// asset-scope-grant (the folders the page may load files from).
//
// Each follows the adapter's common rules: a managed state that is missing gives Failed; an
// effect whose document is no longer the open one reports the open document's target value (or
// NoDocument) as Completed and changes nothing; effect_still_admissible is asked immediately
// before a change (false: NotRun); failures carry no text. A document being replaced under a
// transition lease still counts as the open document.
//
// Lock orders: watcher-bind takes DocWatcher, then DocState, then the effect runtime; it
// releases DocState while the old watcher is stopped and the new one started, and keeps
// DocWatcher from its first check until the new binding is stored, so that no second bind can
// install a watcher in between. Watcher-unbind: DocWatcher, DocState; the taken watcher is
// stopped outside both. Api-context-publish: DocState, the published context, the effect
// runtime. Asset-scope-grant: DocState, the effect runtime, the shell's file-access scope.
// Poisoned DocState, DocWatcher and context locks are used anyway.
#pragma once

#include <memory>
#include <string_view>

#include "base/error.h"
#include "ipc/event_emitter.h"
#include "lifecycle/effect_types.h"
#include "platform/shell/shell.h"
#include "store/doc_state.h"

namespace scrivlane::lifecycle {

// True when `doc` is the open document `open`: equal sessions, document references equal byte
// for byte, and source paths equal component by component.
bool effect_document_is_open(const EffectDocument& doc, const store::OpenDocument& open);

// Session(session) with the open document's session, or NoDocument with 0 when `open` is null.
EffectTargetValue open_document_target(const store::OpenDocument* open);

// Checks the document file once (store::on_document_file_changed with `source_path`), so that a
// foreign version written before the watcher was in place is reported without waiting for a
// file-system event. Needs: the caller holds no lock.
void observe_document_file_once(store::DocState& doc_state, ipc::EventEmitter& events, std::string_view source_path);

// Allows `folder` and everything below it ("{folder}/**") in the shell's file-access scope.
base::Result<void> grant_asset_scope(platform::Shell& app, std::string_view folder);

// The effect bodies; `app` reaches the managed states, `events` sends the change events.
EffectApplication apply_watcher_bind(platform::Shell& app, const std::shared_ptr<ipc::EventEmitter>& events,
                                     const WatcherBindPayload& payload, const EffectAttemptContext& context);
EffectApplication apply_watcher_unbind(platform::Shell& app, const WatcherUnbindPayload& payload,
                                       const EffectAttemptContext& context);
EffectApplication apply_api_context_publish(platform::Shell& app, const ApiContextPublishPayload& payload,
                                            const EffectAttemptContext& context);
EffectApplication apply_asset_scope_grant(platform::Shell& app, const AssetScopeGrantPayload& payload,
                                          const EffectAttemptContext& context);

}  // namespace scrivlane::lifecycle
