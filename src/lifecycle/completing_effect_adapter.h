// An adapter whose every effect completes at once for the target the planner gave it, changing
// nothing: what a coordinator acts through where no application is around to follow a transition
// (command tests, benchmarks of the transition itself).
#pragma once

#include "lifecycle/effect_planner.h"
#include "lifecycle/effect_types.h"

namespace scrivlane::lifecycle {

class CompletingEffectAdapter final : public LifecycleEffectAdapter {
 public:
  void apply_lifecycle_effect_discussions(const EffectDocument&) override {}
  EffectApplication apply_lifecycle_effect(const EffectPayload& payload, const EffectAttemptContext& context) override {
    return complete_for_target(context, planned_target_value(payload));
  }
};

}  // namespace scrivlane::lifecycle
