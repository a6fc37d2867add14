// The lifecycle effect adapter of the running application: how the post-commit effects of a
// transition reach the managed states of the shell, its file-access scope, the application
// folder and event emission.
//
// It holds the application handle and a weak share of the shell-backed event emitter and nothing
// else: no lock and no state of its own. The share is weak because that emitter keeps the shell
// alive, whose managed states hold the adapter; the emitter lives as long as its owner (the
// setup step hands it to the snapshot delivery thread too), and once it is gone the effects
// that send events fail. Its operations may run on several effect workers at once; each effect
// body takes its own locks in the order its file states (watcher_effects.h,
// orphan_inject_flush.h). The shell outlives every effect attempt.
#pragma once

#include <memory>

#include "ipc/event_emitter.h"
#include "lifecycle/effect_types.h"
#include "platform/shell/shell.h"

namespace scrivlane::lifecycle {

class ShellLifecycleEffectAdapter final : public LifecycleEffectAdapter {
 public:
  ShellLifecycleEffectAdapter(platform::Shell& app, std::shared_ptr<ipc::EventEmitter> events)
      : app_(app), events_(std::move(events)) {}

  // Seals the outgoing session's discussion panes: the session becomes stale in the pane
  // registry (when one is managed), its panes that are not pending are retired, and every waiter
  // wakes.
  void apply_lifecycle_effect_discussions(const EffectDocument& outgoing) override;

  // Dispatches on the payload's kind to the effect's body.
  EffectApplication apply_lifecycle_effect(const EffectPayload& payload, const EffectAttemptContext& context) override;

 private:
  platform::Shell& app_;
  std::weak_ptr<ipc::EventEmitter> events_;
};

// The journal-flush effect: one journal line {"ev": "open" | "reload" | "close", "node": "root",
// "operation": {"clientRun", "sequence"}, "postEffect": true, "ts"} appended to the journal of the
// document issued under the payload's document reference, while that reference's entry lock is
// held (it orders the append with the explicit-document commands). A reference never issued, or
// a failed append: Failed; an attempt no longer current: NotRun, nothing written.
// Lock order: the issued-document registry (released first), the entry's lock, then the effect
// runtime (briefly) and the journal's per-path lock inside the append.
EffectApplication apply_journal_flush(const JournalFlushPayload& payload, const EffectAttemptContext& context);

// The discussion-teardown effect for the outgoing session s: Failed unless the pane registry is
// managed and s was sealed (stale); waits, without a time limit, until every pane of s has
// settled and released its operations; then, while the attempt is current, tears down the
// session's discussions and engines (engines::teardown_document_discussions): Completed on
// success, Failed on its error (the text dropped), or when DiscussState is not managed.
EffectApplication apply_discussion_teardown(platform::Shell& app, const DiscussionTeardownPayload& payload,
                                            const EffectAttemptContext& context);

}  // namespace scrivlane::lifecycle
