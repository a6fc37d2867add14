// The document-session frame: what every session command of the document mutation family (and of
// the families that work on the open document's session: materials, discussions) runs around its
// body.
//
// After client::GuardedCall::enter (the "registry" state, the main window and web view, a "ui"
// caller, its current client run, the resource "document-current" with the payload's session),
// the command takes the `DocState` lock and holds it until its body has finished; then, first
// failure answers, nothing changed:
//   1. a poisoned lock: {"write-failed", "state lock poisoned"};
//   2. no document open: "stale-session";
//   3. the slot's session outside 1..2^53-1: "stale-session";
//   4. a transition in progress: "operation-capacity", with the detail "rv:transition-in-progress"
//      where the command asks for it, and skipped where the command allows a transition;
//   5. GuardedCall::recheck under the lock: "stale-client", "invalid-resource";
//   6. the caller's session not the open one: "stale-session";
//   7. the command's own refusal, if any;
//   8. the body, with the lock held.
// The lock is released before the answer is written. Lock order: `DocState`, then the client
// entries of the registry (taken once before the lock and once under it).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "ipc/command_context.h"
#include "ipc/command_envelope.h"
#include "ipc/command_error.h"
#include "store/doc_state.h"

namespace scrivlane::mutation {

// A body's outcome: its compact JSON reply text or its wire error.
using BodyReply = std::expected<std::string, ipc::V2CommandError>;

// What step 4 does with a slot marked for a transition.
enum class TransitionCheck {
  Refuse,            // {"operation-capacity"}
  RefuseWithDetail,  // {"operation-capacity", "rv:transition-in-progress"}
  Allow,             // the snapshot acknowledgement, answered while a transition runs
};

struct SessionCommand {
  TransitionCheck transition = TransitionCheck::Refuse;
  // Step 7, with the lock held: an error refuses the call before the body.
  std::function<std::optional<ipc::V2CommandError>()> refusal;
  // Step 8: the body, given the locked slot (open, or marked when the transition is allowed).
  std::function<BodyReply(store::DocumentSlot& slot)> body;
};

// Runs the frame above with `session` as the required session and `doc_state` (fetched by the
// caller under the command's own state name).
ipc::CommandAnswer<std::string> run_session_command(const ipc::CommandContext& context, store::DocState& doc_state,
                                                    const ipc::CallerScope& caller, uint64_t session,
                                                    const SessionCommand& command);

}  // namespace scrivlane::mutation
