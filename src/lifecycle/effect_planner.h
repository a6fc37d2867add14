// The effect planner: which post-commit effects one committed transition calls for, in which
// order, against which document, with which deadline and failure policy. It runs nothing itself:
// the effect runtime (effect_runtime.h) runs the plan, and the adapter carries each effect out.
//
// For the successor S and the outgoing document O of the commit facts, a plan appends, in order:
//   1. journal-flush: of S ("open" for open and create, "reload" for reload), or for close,
//      exit-normal and restart-update of O ("close"); else none;
//   2. watcher-bind of S, else watcher-unbind of O;
//   3. api-context-publish: primary S with successor S, else primary O with no successor;
//   4. asset-scope-grant of S;
//   5. discussion-teardown of O (whatever the action);
//   6. orphan-inject-flush of S.
// A plan thus has six, five, four or no elements, every kind at most once, all of one operation.
//
// The planner holds no lock and no state besides its share of the adapter.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

#include "ipc/operation_id.h"
#include "lifecycle/effect_types.h"

namespace scrivlane::lifecycle {

struct TransitionCommit;  // transition_backend.h

// One element of a plan.
struct PlannedEffect {
  ipc::OperationId operation;
  EffectKind kind = EffectKind::JournalFlush;
  EffectTarget target;
  uint64_t session = 0;
  // True only for journal-flush: never retried.
  bool warning_only = false;
  std::chrono::nanoseconds deadline{0};
  EffectAttempt attempt;
  // The one retry of a retryable effect, with its own payload copy and adapter share; empty for a
  // warning-only effect.
  EffectAttempt retry;
};

using EffectPlan = std::vector<PlannedEffect>;

// The documents a commit names: the outgoing one (open before) and the successor (open after).
std::optional<EffectDocument> outgoing_effect_document(const TransitionCommit& commit);
std::optional<EffectDocument> successor_effect_document(const TransitionCommit& commit);

// The target value the planner gives an effect of `payload`: Path(document reference) with its
// session for journal-flush, api-context-publish (the primary) and asset-scope-grant; Session(s)
// for the other kinds.
EffectTargetValue planned_target_value(const EffectPayload& payload);

// The planned deadline of a kind: 1.5 s for api-context-publish, 2 s for discussion-teardown and
// orphan-inject-flush, 1 s for the others.
std::chrono::nanoseconds planned_effect_deadline(EffectKind kind);

class EffectPlanner {
 public:
  explicit EffectPlanner(std::shared_ptr<LifecycleEffectAdapter> adapter) : adapter_(std::move(adapter)) {}

  const std::shared_ptr<LifecycleEffectAdapter>& adapter() const { return adapter_; }

  // When the commit names an outgoing document, seals its discussions through the adapter (with a
  // copy of the document); otherwise does nothing. Runs in the commit sink while DocState and the
  // backend gate are held, before anything is planned.
  void seal_post_commit_capabilities(const TransitionCommit& commit) const;

  // The plan of the commit (possibly empty), as described above. Never fails, never blocks: it
  // copies texts and builds the list.
  EffectPlan plan_post_commit_effects(const ipc::OperationId& operation, const TransitionCommit& commit) const;

 private:
  std::shared_ptr<LifecycleEffectAdapter> adapter_;
};

}  // namespace scrivlane::lifecycle
