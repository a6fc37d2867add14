/*
 * Carries out the post-commit effects of a lifecycle transition by matching each payload to the
 * function that performs it; the journal append and the discussion teardown are written out here,
 * the others are called. Both bodies here look up the object they work on, lock it or wait for it,
 * ask whether the attempt is still admissible, and only then change anything. A missing object or
 * a failed step gives Failed, while an attempt that is no longer admissible gives NotRun.
 */
#include "lifecycle/lifecycle_effect_adapter.h"

#include <span>

#include "discussions/pane_registry.h"
#include "engines/discuss_state.h"
#include "engines/discussion_teardown.h"
#include "journal/journal_append.h"
#include "journal/journal_event.h"
#include "lifecycle/orphan_inject_flush.h"
#include "lifecycle/watcher_effects.h"
#include "store/issued_document_registry.h"

namespace scrivlane::lifecycle {

EffectApplication apply_journal_flush(const JournalFlushPayload& payload, const EffectAttemptContext& context) {
  const std::string reference = payload.document.document_ref;
  std::shared_ptr<store::IssuedDocument> entry = store::IssuedDocumentRegistry::global().find(reference);
  if (!entry) return EffectApplication::failed();
  // Held until the function returns, so the check and the append form one step for other holders
  // of this lock. A check made before the lock could be out of date once the wait for it ends.
  auto held = entry->lock.lock();
  const EffectTargetValue own = EffectTargetValue::of_path(entry->reference_path, payload.document.session);
  if (!effect_still_admissible(context, own)) return EffectApplication::not_run();
  const nlohmann::json event = journal::make_journal_event(
      journal_phase_name(payload.phase), "root",
      nlohmann::json{
          {"operation", {{"clientRun", payload.operation.client_run}, {"sequence", payload.operation.sequence}}},
          {"postEffect", true}});
  if (!journal::append_journal_jsonl(entry->document_path, std::span(&event, 1))) return EffectApplication::failed();
  return EffectApplication::completed(own);
}

EffectApplication apply_discussion_teardown(platform::Shell& app, const DiscussionTeardownPayload& payload,
                                            const EffectAttemptContext& context) {
  const uint64_t session = payload.document.session;
  auto registry = app.states().try_get<discussions::DiscussionPaneRegistry>();
  if (!registry) return EffectApplication::failed();
  // Only a session whose panes were sealed first is torn down.
  auto entries = registry->session_entries(session);
  if (!entries) return EffectApplication::failed();
  // The wait comes before the admissibility check because it can last long enough for the attempt
  // to be superseded.
  discussions::wait_discussions_closed(std::move(*entries));
  const EffectTargetValue own = EffectTargetValue::of_session(session);
  if (!effect_still_admissible(context, own)) return EffectApplication::not_run();
  // Looked up after the check, so a stale attempt reports NotRun even when no DiscussState is
  // managed.
  auto discuss = app.states().try_get<engines::DiscussState>();
  if (!discuss) return EffectApplication::failed();
  if (!engines::teardown_document_discussions(*discuss, session)) return EffectApplication::failed();
  return EffectApplication::completed(own);
}

void ShellLifecycleEffectAdapter::apply_lifecycle_effect_discussions(const EffectDocument& outgoing) {
  auto registry = app_.states().try_get<discussions::DiscussionPaneRegistry>();
  // Sealing has no result to report, so a missing registry passes quietly here; the teardown gives
  // Failed in that case.
  if (!registry) return;
  (void)discussions::wake_discussion_streams(*registry, outgoing.session);
}

EffectApplication ShellLifecycleEffectAdapter::apply_lifecycle_effect(const EffectPayload& payload,
                                                                      const EffectAttemptContext& context) {
  // Locked once before the dispatch, which keeps the emitter alive for the whole effect. The
  // pointer is null once the emitter's owner is gone.
  const std::shared_ptr<ipc::EventEmitter> events = events_.lock();
  return std::visit(
      [&](const auto& p) -> EffectApplication {
        using P = std::decay_t<decltype(p)>;
        if constexpr (std::is_same_v<P, JournalFlushPayload>) {
          return apply_journal_flush(p, context);
        } else if constexpr (std::is_same_v<P, WatcherBindPayload>) {
          return apply_watcher_bind(app_, events, p, context);
        } else if constexpr (std::is_same_v<P, WatcherUnbindPayload>) {
          return apply_watcher_unbind(app_, p, context);
        } else if constexpr (std::is_same_v<P, ApiContextPublishPayload>) {
          return apply_api_context_publish(app_, p, context);
        } else if constexpr (std::is_same_v<P, AssetScopeGrantPayload>) {
          return apply_asset_scope_grant(app_, p, context);
        } else if constexpr (std::is_same_v<P, DiscussionTeardownPayload>) {
          return apply_discussion_teardown(app_, p, context);
        } else {
          // Takes whatever payload kind the branches above do not name, so a newly added kind
          // needs its own branch before this one.
          return apply_orphan_inject_flush(app_, events, p, context);
        }
      },
      payload.value);
}

}  // namespace scrivlane::lifecycle
