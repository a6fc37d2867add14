// What every session command of the document mutation family runs before its body.
//
// After the caller guards (client::guard_current_caller: the main window and web view, a "ui"
// caller, its current client run, the resource "document-current" with the payload's session),
// the command takes the `DocState` lock and holds it until its body has finished; then, first
// failure answers, nothing changed:
//   1. a poisoned lock: {"write-failed", "state lock poisoned"};
//   2. no document open: "stale-session";
//   3. the slot's session outside 1..2^53-1: "stale-session";
//   4. a transition in progress: "operation-capacity" (skipped where the command allows it);
//   5. the client run again, now under the lock: "stale-client";
//   6. the caller's resource not "document-current": "invalid-resource"; its session not the open
//      one: "stale-session";
//   7. the command's own refusal, if any;
//   8. the body, with the lock held.
// The lock is released before the answer is written. Lock order: `DocState`, then the client
// entries of the registry (taken once before the lock and once under it).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "client/bootstrap_client_registry.h"
#include "client/caller_guard.h"
#include "ipc/command_context.h"
#include "ipc/command_envelope.h"
#include "ipc/command_error.h"
#include "store/doc_state.h"

namespace scrivlane::mutation {

// A body's outcome: its compact JSON reply text or its wire error.
using BodyReply = std::expected<std::string, ipc::V2CommandError>;

struct SessionCommand {
  // False for the snapshot acknowledgement, which is answered while a transition runs.
  bool refuse_transition = true;
  // Step 7, with the lock held: an error refuses the call before the body.
  std::function<std::optional<ipc::V2CommandError>()> refusal;
  // Step 8: the body, given the locked slot (open, or marked when `refuse_transition` is false).
  std::function<BodyReply(store::DocumentSlot& slot)> body;
};

// Runs the guards with `session` as the required session, then the steps above with
// `doc_state`. `registry` and `doc_state` were fetched by the caller, in the command's order.
ipc::CommandAnswer<std::string> run_session_command(const ipc::CommandContext& context,
                                                    client::BootstrapClientRegistry& registry,
                                                    store::DocState& doc_state, const ipc::CallerScope& caller,
                                                    uint64_t session, const SessionCommand& command);

// Called between the guards and the `DocState` lock, when set: lets tests retire a client run while
// a command waits for the lock. The test that sets it clears it (an empty function).
void set_before_document_lock_for_testing(std::function<void()> hook);

}  // namespace scrivlane::mutation
