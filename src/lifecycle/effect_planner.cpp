/*
 * Turns the facts of a committed transition into an ordered list of effects. The planner reads the
 * successor and the outgoing document from the commit, chooses payloads by which of them exist,
 * and wraps each payload with its target, deadline and callables. Planning calls nothing on the
 * adapter; that happens when a callable is run later. Sealing is a separate step that reaches the
 * adapter at once.
 */
#include "lifecycle/effect_planner.h"

#include "lifecycle/transition_backend.h"

namespace scrivlane::lifecycle {

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// The canonical path becomes the document reference, so path targets are built from it and not
// from the source path.
EffectDocument effect_document(const store::DocumentIdentity& identity) {
  return EffectDocument{identity.canonical_path, identity.source_path, identity.session};
}

bool is_departure(store::TransitionAction action) {
  return action == store::TransitionAction::Close || action == store::TransitionAction::ExitNormal ||
         action == store::TransitionAction::RestartUpdate;
}

// One element: the payload copied into the attempt and (for retryable kinds) into the retry.
PlannedEffect planned(const ipc::OperationId& operation, const std::shared_ptr<LifecycleEffectAdapter>& adapter,
                      EffectPayload payload) {
  const EffectKind kind = payload.kind();
  EffectTargetValue target = planned_target_value(payload);
  PlannedEffect e;
  e.operation = operation;
  e.kind = kind;
  // Only this member is moved out, so target.session can still be read on the next line.
  e.target = std::move(target.target);
  e.session = target.session;
  e.warning_only = kind == EffectKind::JournalFlush;
  e.deadline = planned_effect_deadline(kind);
  // Captures the adapter's shared pointer and the payload by value, so a plan stays usable after
  // the planner and the commit are gone.
  auto attempt = [adapter, payload](const EffectAttemptContext& context) {
    return adapter->apply_lifecycle_effect(payload, context);
  };
  if (!e.warning_only) e.retry = attempt;  // a copy: its own payload and its own adapter share
  // Must follow the copy into retry, since the move leaves attempt without its payload.
  e.attempt = std::move(attempt);
  return e;
}

}  // namespace

std::optional<EffectDocument> outgoing_effect_document(const TransitionCommit& commit) {
  if (!commit.preparation.outgoing_identity) return std::nullopt;
  return effect_document(*commit.preparation.outgoing_identity);
}

std::optional<EffectDocument> successor_effect_document(const TransitionCommit& commit) {
  if (!commit.preparation.successor_identity) return std::nullopt;
  return effect_document(*commit.preparation.successor_identity);
}

EffectTargetValue planned_target_value(const EffectPayload& payload) {
  return std::visit(
      [](const auto& p) -> EffectTargetValue {
        using P = std::decay_t<decltype(p)>;
        // This payload names its document primary, so it needs a branch of its own. With no
        // successor the primary is the outgoing document, and the target is that document's path.
        if constexpr (std::is_same_v<P, ApiContextPublishPayload>) {
          return EffectTargetValue::of_path(p.primary.document_ref, p.primary.session);
        } else if constexpr (std::is_same_v<P, JournalFlushPayload> || std::is_same_v<P, AssetScopeGrantPayload>) {
          return EffectTargetValue::of_path(p.document.document_ref, p.document.session);
        } else {
          // A new payload kind falls through to here and gets a session target, provided it has a
          // document member; otherwise it doesn't compile.
          return EffectTargetValue::of_session(p.document.session);
        }
      },
      payload.value);
}

std::chrono::nanoseconds planned_effect_deadline(EffectKind kind) {
  switch (kind) {
    case EffectKind::ApiContextPublish:
      return milliseconds(1500);
    case EffectKind::DiscussionTeardown:
    case EffectKind::OrphanInjectFlush:
      return seconds(2);
    // A kind added later gets one second here without any compiler warning about a missing case.
    default:
      return seconds(1);
  }
}

void EffectPlanner::seal_post_commit_capabilities(const TransitionCommit& commit) const {
  if (auto outgoing = outgoing_effect_document(commit)) adapter_->apply_lifecycle_effect_discussions(*outgoing);
}

EffectPlan EffectPlanner::plan_post_commit_effects(const ipc::OperationId& operation,
                                                   const TransitionCommit& commit) const {
  const std::optional<EffectDocument> s = successor_effect_document(commit);
  const std::optional<EffectDocument> o = outgoing_effect_document(commit);
  const store::TransitionAction action = commit.preparation.action;
  EffectPlan plan;
  auto add = [&](EffectPayload payload) { plan.push_back(planned(operation, adapter_, std::move(payload))); };
  // For a departure only the outgoing document counts: without one there is no flush, even if a
  // successor were named.
  if (is_departure(action)) {
    if (o) add({JournalFlushPayload{*o, operation, JournalPhase::Close}});
  } else if (s) {
    add({JournalFlushPayload{*s, operation,
                             action == store::TransitionAction::Reload ? JournalPhase::Reload : JournalPhase::Open}});
  }
  // The successor takes precedence, so opening over another document plans a bind and no unbind of
  // the old session.
  if (s) {
    add({WatcherBindPayload{*s}});
  } else if (o) {
    add({WatcherUnbindPayload{*o}});
  }
  if (s) {
    add({ApiContextPublishPayload{*s, *s}});
  } else if (o) {
    add({ApiContextPublishPayload{*o, std::nullopt}});
  }
  if (s) add({AssetScopeGrantPayload{*s}});
  // Does not depend on the successor. Opening session 4 over session 3 tears down the discussions
  // of 3 while the other effects are aimed at 4.
  if (o) add({DiscussionTeardownPayload{*o}});
  if (s) add({OrphanInjectFlushPayload{*s}});
  return plan;
}

}  // namespace scrivlane::lifecycle
