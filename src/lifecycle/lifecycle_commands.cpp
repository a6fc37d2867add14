/*
 * Turns page commands into calls on the lifecycle operations and puts the results back into JSON
 * text. The operation commands share one entry step, which yields the verified caller, the
 * coordinator and the document state; the state read guards itself and holds the document lock
 * while it builds its answer. A refusal travels as the unexpected side of the answer, while
 * success is a string that already holds finished JSON. The registration at the end pairs each
 * body with the reader of its payload.
 */
#include "lifecycle/lifecycle_commands.h"

#include "base/json_messages.h"
#include "client/client_hello.h"
#include "client/guarded_call.h"
#include "ipc/command_wrapper.h"
#include "lifecycle/conflict_hold_command.h"
#include "lifecycle/operation_admission.h"
#include "lifecycle/operation_queries.h"
#include "lifecycle/transition_wire.h"
#include "store/recovery_bundle.h"
#include "store/snapshot.h"

namespace scrivlane::lifecycle {

namespace {

using ipc::CommandAnswer;
using ipc::V2CommandError;

// What a lifecycle operation command works with once its caller passed.
struct LifecycleCall {
  // Kept in the result because the bodies reach the operation registry through it.
  client::GuardedCall call;
  // Borrowed, as is the document: a failed lookup ends the entry before either is set, so the
  // bodies dereference both without a null check.
  LifecycleCoordinator* coordinator = nullptr;
  store::DocState* document = nullptr;
  // Copied from the guard's caller and not from the payload.
  OperationCaller caller;
};

// GuardedCall::enter with the application resource, the states "coordinator" and "document",
// the recheck, then the payload's client run, which must be the caller's ("stale-client").
std::expected<LifecycleCall, ipc::CommandFailure> enter_lifecycle_call(const ipc::CommandContext& context,
                                                                       const ipc::CallerScope& caller,
                                                                       std::string_view payload_run) {
  auto call = client::GuardedCall::enter(context, caller, ipc::RequiredResource{ipc::RequiredResource::App{}});
  if (!call) return std::unexpected(std::move(call.error()));
  auto coordinator = context.state<LifecycleCoordinator>("coordinator");
  if (!coordinator) return std::unexpected(std::move(coordinator.error()));
  auto document = context.state<store::DocState>("document");
  if (!document) return std::unexpected(std::move(document.error()));
  // Asked a second time because the state lookups lie between enter and this point; a caller
  // refused now reaches no operation.
  if (auto again = call->recheck(); !again) return std::unexpected(std::move(again.error()));
  // A payload that says "other" from a page whose run is different ends here. After this line the
  // operations work with the guard's run.
  if (payload_run != call->caller().client_run) return std::unexpected(V2CommandError::stale_client());
  // Built before the next line moves the call away; reading the caller after that move would read
  // a moved-from object.
  OperationCaller verified{call->caller().key, call->caller().client_run};
  return LifecycleCall{std::move(*call), *coordinator, *document, std::move(verified)};
}

// Shared ending of status and cancel, which both yield either an operation status or a wire error.
CommandAnswer<std::string> status_answer(std::expected<client::OperationStatus, V2CommandError> status) {
  if (!status) return std::unexpected(std::move(status.error()));
  return transition_status_text(*status);
}

}  // namespace

base::Result<GetAuthoritativeStatePayload> read_get_authoritative_state_payload(const base::Json& value) {
  if (value.is_object()) {
    // Only the first key is named, even if the object holds several.
    if (!value.empty()) return base::fail(base::json_unknown_field(value.begin().key(), {}));
    return GetAuthoritativeStatePayload{};
  }
  if (value.is_array()) {
    // A list such as [7] fails here with its length, 1.
    if (!value.empty()) return base::fail(base::json_invalid_length(value.size(), "fewer elements in array"));
    return GetAuthoritativeStatePayload{};
  }
  // Null ends here as well: it does not count as an empty payload.
  return base::fail(base::json_invalid_type(value, "struct GetAuthoritativeStatePayload"));
}

CommandAnswer<std::string> v2_lifecycle_transition(const ipc::CommandContext& context,
                                                   const ipc::V2CommandEnvelope<TransitionPayload>& envelope) {
  const TransitionRequest& request = envelope.payload.request;
  // The run to compare sits inside the request's operation id here, while the other operation
  // payloads carry it as a field of their own.
  auto entered = enter_lifecycle_call(context, envelope.caller, request.operation.client_run);
  if (!entered) return std::unexpected(std::move(entered.error()));
  const std::optional<std::string> rescue_folder = store::resolve_rescue_dir_quiet();
  auto outcome = journal_transition(entered->call.registry(), *entered->coordinator, *entered->document,
                                    entered->caller, request, rescue_folder);
  // An aborted transition is an outcome and is answered as a success with the tag "aborted". This
  // branch is for calls that got no outcome, such as a reused operation id.
  if (!outcome) return std::unexpected(std::move(outcome.error()));
  std::string text;
  text.reserve(128);
  transition_outcome_to_json(*outcome, text);
  return text;
}

CommandAnswer<std::string> v2_lifecycle_transition_status(
    const ipc::CommandContext& context, const ipc::V2CommandEnvelope<TransitionStatusPayload>& envelope) {
  auto entered = enter_lifecycle_call(context, envelope.caller, envelope.payload.client_run);
  if (!entered) return std::unexpected(std::move(entered.error()));
  // The operation has a run of its own, which is not compared above: it may belong to an earlier
  // page whose record this caller now holds by lease.
  return status_answer(transition_status(entered->call.registry(), entered->caller, envelope.payload.operation));
}

CommandAnswer<std::string> v2_lifecycle_transition_cancel(
    const ipc::CommandContext& context, const ipc::V2CommandEnvelope<TransitionCancelPayload>& envelope) {
  auto entered = enter_lifecycle_call(context, envelope.caller, envelope.payload.client_run);
  if (!entered) return std::unexpected(std::move(entered.error()));
  // The fingerprint ties the cancel to one exact request, and the document state is needed because
  // the answer names the current session.
  return status_answer(transition_cancel(entered->call.registry(), *entered->document, entered->caller,
                                         envelope.payload.operation, envelope.payload.fingerprint));
}

CommandAnswer<std::string> v2_lifecycle_transition_ack(const ipc::CommandContext& context,
                                                       const ipc::V2CommandEnvelope<TransitionAckPayload>& envelope) {
  auto entered = enter_lifecycle_call(context, envelope.caller, envelope.payload.client_run);
  if (!entered) return std::unexpected(std::move(entered.error()));
  auto acked = transition_ack(entered->call.registry(), entered->caller, envelope.payload.operation);
  if (!acked) return std::unexpected(std::move(acked.error()));
  // The JSON text for no value; an empty string would not parse.
  return std::string("null");
}

CommandAnswer<std::string> v2_lifecycle_client_takeover_ack(
    const ipc::CommandContext& context, const ipc::V2CommandEnvelope<client::ClientTakeoverAckPayload>& envelope) {
  auto entered = enter_lifecycle_call(context, envelope.caller, envelope.payload.client_run);
  if (!entered) return std::unexpected(std::move(entered.error()));
  // Names the lease and not an operation, since displaced operations are acknowledged through
  // their lease.
  auto acked = client_takeover_ack(entered->call.registry(), entered->caller, envelope.payload.takeover);
  if (!acked) return std::unexpected(std::move(acked.error()));
  return std::string("null");
}

CommandAnswer<std::string> v2_lifecycle_get_authoritative_state(
    const ipc::CommandContext& context, const ipc::V2CommandEnvelope<GetAuthoritativeStatePayload>& envelope) {
  // Enters the guard directly, because this payload has no client run to compare.
  auto call = client::GuardedCall::enter(context, envelope.caller, ipc::RequiredResource{ipc::RequiredResource::App{}});
  if (!call) return std::unexpected(std::move(call.error()));
  auto document = context.state<store::DocState>("document");
  if (!document) return std::unexpected(std::move(document.error()));
  // Filled under the lock as finished text, so the answer can be put together after the lock is
  // released.
  std::optional<std::string> snapshot;
  {
    auto slot = (*document)->lock_for_command();
    if (!slot)
      return std::unexpected(V2CommandError::with_detail("write-failed", std::string(store::kStateLockPoisoned)));
    // Repeated under the lock, as the wait for it may have been long enough for the caller to
    // change.
    if (auto again = call->recheck(); !again) return std::unexpected(std::move(again.error()));
    // A document held by a running transition is found too, so a read in the middle of one does
    // not answer "closed".
    if (const store::OpenDocument* doc = (*slot)->present()) snapshot = store::build_document_snapshot(*doc).to_json();
  }
  if (!snapshot) return std::string(R"({"tag":"closed"})");
  // The snapshot is JSON already and is spliced in unquoted, which makes it a nested object and
  // not a string.
  std::string out = R"({"tag":"snapshot","snapshot":)";
  out += *snapshot;
  out += '}';
  return out;
}

base::Result<void> register_lifecycle_commands(ipc::CommandTable& table) {
  using ipc::serve_command;
  const std::pair<std::string_view, ipc::CommandHandler> commands[] = {
      {kTransitionCommand, serve_command(read_transition_payload, v2_lifecycle_transition)},
      {kTransitionStatusCommand, serve_command(read_transition_status_payload, v2_lifecycle_transition_status)},
      {kTransitionCancelCommand, serve_command(read_transition_cancel_payload, v2_lifecycle_transition_cancel)},
      {kTransitionAckCommand, serve_command(read_transition_ack_payload, v2_lifecycle_transition_ack)},
      {kClientTakeoverAckCommand,
       serve_command(client::read_client_takeover_ack_payload, v2_lifecycle_client_takeover_ack)},
      {kSetConflictHoldCommand, serve_command(read_set_conflict_hold_payload, v2_lifecycle_set_conflict_hold)},
      {kGetAuthoritativeStateCommand,
       serve_command(read_get_authoritative_state_payload, v2_lifecycle_get_authoritative_state)},
  };
  for (const auto& [name, handler] : commands) {
    // The first refused name ends the registration; rows added before it are not taken out here.
    if (auto ok = table.add(name, ipc::CommandRuns::Sync, handler); !ok) return ok;
  }
  return {};
}

}  // namespace scrivlane::lifecycle
