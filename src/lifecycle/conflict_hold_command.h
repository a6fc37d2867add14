// Holding the current foreign version of the open document's file as an acknowledged, unresolved
// conflict at the page's request. The command never releases a hold: that belongs to the store's
// resolution of the conflict.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/json_reader.h"
#include "client/guarded_call.h"
#include "ipc/caller_scope.h"
#include "ipc/command_context.h"
#include "ipc/command_envelope.h"
#include "ipc/command_error.h"
#include "store/doc_state.h"

namespace scrivlane::lifecycle {

inline constexpr std::string_view kSetConflictHoldCommand = "v2_lifecycle_set_conflict_hold";

struct SetConflictHoldPayload {
  uint64_t session = 0;
  bool held = false;
  friend bool operator==(const SetConflictHoldPayload&, const SetConflictHoldPayload&) = default;
};

// {session, held} or [session, held]; "struct SetConflictHoldPayload" otherwise.
base::Result<SetConflictHoldPayload> read_set_conflict_hold_payload(const base::Json& value);

// The wire error of an inner error (ipc::wire_error): write-failed, conflict-held and
// external-change keep their code, stale-document becomes "stale-session", transition-in-progress
// "operation-capacity" and any other code "invalid-target" (with the detail after the code); a
// plain text, or one without a code, is "invalid-target" with the whole text as detail.
ipc::V2CommandError conflict_hold_error_to_wire(const base::Error& inner);

// The body, for a call that passed GuardedCall::enter with the payload's session, under DocState:
// a poisoned lock, a transition, no document, the call's recheck, another session; then answers
// {"conflict","observedHash"} of the held observation (reusing one already held without reading
// the file).
std::expected<std::string, ipc::V2CommandError> set_conflict_hold(const client::GuardedCall& call,
                                                                  store::DocState& state,
                                                                  const SetConflictHoldPayload& payload);

ipc::CommandAnswer<std::string> v2_lifecycle_set_conflict_hold(
    const ipc::CommandContext& context, const ipc::V2CommandEnvelope<SetConflictHoldPayload>& envelope);

}  // namespace scrivlane::lifecycle
