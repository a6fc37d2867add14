// Plans built by hand for the effects' tests: the planner's element for one payload, its attempt
// and retry calling the adapter.
#pragma once

#include <memory>
#include <vector>

#include "lifecycle/effect_planner.h"
#include "lifecycle/effect_types.h"

namespace scrivlane::lifecycle::testing {

inline PlannedEffect planned(const std::shared_ptr<LifecycleEffectAdapter>& adapter, const ipc::OperationId& operation,
                             EffectPayload payload) {
  PlannedEffect e;
  e.operation = operation;
  e.kind = payload.kind();
  const EffectTargetValue target = planned_target_value(payload);
  e.target = target.target;
  e.session = target.session;
  e.warning_only = e.kind == EffectKind::JournalFlush;
  e.deadline = planned_effect_deadline(e.kind);
  e.attempt = [adapter, payload](const EffectAttemptContext& c) { return adapter->apply_lifecycle_effect(payload, c); };
  if (!e.warning_only) {
    e.retry = [adapter, payload](const EffectAttemptContext& c) { return adapter->apply_lifecycle_effect(payload, c); };
  }
  return e;
}

// The effects of installing `successor` over `outgoing` (none when nothing was open), as the
// planner orders them for an open (phase Open) or a reload (phase Reload).
inline EffectPlan plan_install(const std::shared_ptr<LifecycleEffectAdapter>& adapter, const ipc::OperationId& op,
                               const EffectDocument& successor, const std::optional<EffectDocument>& outgoing,
                               JournalPhase phase = JournalPhase::Open) {
  EffectPlan plan;
  plan.push_back(planned(adapter, op, {JournalFlushPayload{successor, op, phase}}));
  plan.push_back(planned(adapter, op, {WatcherBindPayload{successor}}));
  plan.push_back(planned(adapter, op, {ApiContextPublishPayload{successor, successor}}));
  plan.push_back(planned(adapter, op, {AssetScopeGrantPayload{successor}}));
  if (outgoing) plan.push_back(planned(adapter, op, {DiscussionTeardownPayload{*outgoing}}));
  plan.push_back(planned(adapter, op, {OrphanInjectFlushPayload{successor}}));
  return plan;
}

// The effects of closing `outgoing`.
inline EffectPlan plan_close(const std::shared_ptr<LifecycleEffectAdapter>& adapter, const ipc::OperationId& op,
                             const EffectDocument& outgoing) {
  EffectPlan plan;
  plan.push_back(planned(adapter, op, {JournalFlushPayload{outgoing, op, JournalPhase::Close}}));
  plan.push_back(planned(adapter, op, {WatcherUnbindPayload{outgoing}}));
  plan.push_back(planned(adapter, op, {ApiContextPublishPayload{outgoing, std::nullopt}}));
  plan.push_back(planned(adapter, op, {DiscussionTeardownPayload{outgoing}}));
  return plan;
}

}  // namespace scrivlane::lifecycle::testing
