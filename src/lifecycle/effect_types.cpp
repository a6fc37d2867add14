/*
 * Gives effect kinds and journal phases their fixed names and builds the completion an effect
 * answers with.
 */
#include "lifecycle/effect_types.h"

namespace scrivlane::lifecycle {

std::string_view effect_kind_name(EffectKind kind) {
  switch (kind) {
    case EffectKind::JournalFlush:
      return "journal-flush";
    case EffectKind::WatcherBind:
      return "watcher-bind";
    case EffectKind::WatcherUnbind:
      return "watcher-unbind";
    case EffectKind::ApiContextPublish:
      return "api-context-publish";
    case EffectKind::AssetScopeGrant:
      return "asset-scope-grant";
    case EffectKind::DiscussionTeardown:
      return "discussion-teardown";
    case EffectKind::OrphanInjectFlush:
      return "orphan-inject-flush";
  }
  // Reached only for a value outside the enumerators, such as the one EffectPayload::kind() casts
  // from a variant without a value.
  return "";
}

std::string_view journal_phase_name(JournalPhase phase) {
  switch (phase) {
    case JournalPhase::Open:
      return "open";
    case JournalPhase::Reload:
      return "reload";
    case JournalPhase::Close:
      return "close";
  }
  return "";
}

// The context is unused: the answer depends on the target alone, and no admissibility check is
// made here.
EffectApplication complete_for_target(const EffectAttemptContext&, EffectTargetValue target) {
  return EffectApplication::completed(std::move(target));
}

}  // namespace scrivlane::lifecycle
