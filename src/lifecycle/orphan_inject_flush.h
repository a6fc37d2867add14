// The orphan-inject-flush effect: right after a transition installs a document, dictated text
// left behind in the pending-inject ledger by an earlier page or process is captured into the new
// document's inbox, and the lines dealt with are removed from the ledger.
//
// A line is handled when it is an orphan (bridge/pending_inject_orphan.h) and its key is not
// recorded for removal already: its text, when not empty, is captured into the inbox (kind "idea"
// when absent) and the snapshot queued; then its key is recorded in the pending-removal registry,
// and the recorded lines are removed from the ledger. A line whose capture was refused stays in
// the ledger, unrecorded, for the next sweep. A key that stays recorded after a failed removal is
// removed, never captured again, by the next flush, sweep or completion.
//
// The first error met (an unresolvable application folder, the ledger's lock or read, a capture
// refused or come too late, a failed removal) decides the result while the remaining lines are
// still handled where possible; its text never leaves the effect.
//
// Lock order: DocState (released before the ledger is touched); the pending-removal registry,
// held through the whole sweep; inside it `pending_ledger_mutex()` and the ledger's file lock,
// never across a capture; per line DocState, the effect runtime, the store's own locks; the
// snapshot delivery lock after DocState is released.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "bridge/pending_removal.h"
#include "ipc/event_emitter.h"
#include "lifecycle/effect_types.h"
#include "platform/shell/shell.h"

namespace scrivlane::lifecycle {

inline constexpr std::string_view kPendingLedgerLockFailed = "pending-inject ledger lock failed";

// The effect body for the successor document of `payload`.
EffectApplication apply_orphan_inject_flush(platform::Shell& app, const std::shared_ptr<ipc::EventEmitter>& events,
                                            const OrphanInjectFlushPayload& payload,
                                            const EffectAttemptContext& context);

}  // namespace scrivlane::lifecycle
