#include "lifecycle/lifecycle_commands.h"

#include "base/json_messages.h"
#include "client/caller_guard.h"
#include "client/client_hello.h"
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

struct States {
  client::BootstrapClientRegistry* registry = nullptr;
  LifecycleCoordinator* coordinator = nullptr;
  store::DocState* document = nullptr;
};

std::expected<States, ipc::CommandFailure> fetch_states(const ipc::CommandContext& context) {
  auto registry = context.state<client::BootstrapClientRegistry>("registry");
  if (!registry) return std::unexpected(std::move(registry.error()));
  auto coordinator = context.state<LifecycleCoordinator>("coordinator");
  if (!coordinator) return std::unexpected(std::move(coordinator.error()));
  auto document = context.state<store::DocState>("document");
  if (!document) return std::unexpected(std::move(document.error()));
  return States{*registry, *coordinator, *document};
}

// The guards, then the re-check of the client run and the payload's client run.
std::expected<OperationCaller, V2CommandError> guard(const ipc::CommandContext& context,
                                                     client::BootstrapClientRegistry& registry,
                                                     const ipc::CallerScope& caller, std::string_view payload_run) {
  auto verified = client::guard_current_caller(registry, context.window_label, context.webview_label, caller,
                                               ipc::RequiredResource{ipc::RequiredResource::App{}});
  if (!verified) return std::unexpected(std::move(verified.error()));
  if (client::operation_client_is_stale(registry, verified->key, verified->client_run)) {
    return std::unexpected(V2CommandError::of("stale-client"));
  }
  if (!std::holds_alternative<ipc::ResourceScope::App>(verified->resource.value)) {
    return std::unexpected(V2CommandError::of("invalid-resource"));
  }
  if (payload_run != verified->client_run) return std::unexpected(V2CommandError::of("stale-client"));
  return OperationCaller{verified->key, verified->client_run};
}

CommandAnswer<std::string> status_answer(std::expected<client::OperationStatus, V2CommandError> status) {
  if (!status) return std::unexpected(ipc::CommandFailure(std::move(status.error())));
  return transition_status_text(*status);
}

}  // namespace

base::Result<GetAuthoritativeStatePayload> read_get_authoritative_state_payload(const base::Json& value) {
  if (value.is_object()) {
    if (!value.empty()) return base::fail(base::json_unknown_field(value.begin().key(), {}));
    return GetAuthoritativeStatePayload{};
  }
  if (value.is_array()) {
    if (!value.empty()) return base::fail(base::json_invalid_length(value.size(), "fewer elements in array"));
    return GetAuthoritativeStatePayload{};
  }
  return base::fail(base::json_invalid_type(value, "struct GetAuthoritativeStatePayload"));
}

CommandAnswer<std::string> v2_lifecycle_transition(const ipc::CommandContext& context,
                                                   const ipc::V2CommandEnvelope<TransitionPayload>& envelope) {
  auto states = fetch_states(context);
  if (!states) return std::unexpected(std::move(states.error()));
  const TransitionRequest& request = envelope.payload.request;
  auto caller = guard(context, *states->registry, envelope.caller, request.operation.client_run);
  if (!caller) return std::unexpected(ipc::CommandFailure(std::move(caller.error())));
  const std::optional<std::string> rescue_folder = store::resolve_rescue_dir_quiet();
  auto outcome =
      journal_transition(*states->registry, *states->coordinator, *states->document, *caller, request, rescue_folder);
  if (!outcome) return std::unexpected(ipc::CommandFailure(std::move(outcome.error())));
  std::string text;
  text.reserve(128);
  transition_outcome_to_json(*outcome, text);
  return text;
}

CommandAnswer<std::string> v2_lifecycle_transition_status(
    const ipc::CommandContext& context, const ipc::V2CommandEnvelope<TransitionStatusPayload>& envelope) {
  auto states = fetch_states(context);
  if (!states) return std::unexpected(std::move(states.error()));
  auto caller = guard(context, *states->registry, envelope.caller, envelope.payload.client_run);
  if (!caller) return std::unexpected(ipc::CommandFailure(std::move(caller.error())));
  return status_answer(transition_status(*states->registry, *caller, envelope.payload.operation));
}

CommandAnswer<std::string> v2_lifecycle_transition_cancel(
    const ipc::CommandContext& context, const ipc::V2CommandEnvelope<TransitionCancelPayload>& envelope) {
  auto states = fetch_states(context);
  if (!states) return std::unexpected(std::move(states.error()));
  auto caller = guard(context, *states->registry, envelope.caller, envelope.payload.client_run);
  if (!caller) return std::unexpected(ipc::CommandFailure(std::move(caller.error())));
  return status_answer(transition_cancel(*states->registry, *states->document, *caller, envelope.payload.operation,
                                         envelope.payload.fingerprint));
}

CommandAnswer<std::string> v2_lifecycle_transition_ack(const ipc::CommandContext& context,
                                                       const ipc::V2CommandEnvelope<TransitionAckPayload>& envelope) {
  auto states = fetch_states(context);
  if (!states) return std::unexpected(std::move(states.error()));
  auto caller = guard(context, *states->registry, envelope.caller, envelope.payload.client_run);
  if (!caller) return std::unexpected(ipc::CommandFailure(std::move(caller.error())));
  auto acked = transition_ack(*states->registry, *caller, envelope.payload.operation);
  if (!acked) return std::unexpected(ipc::CommandFailure(std::move(acked.error())));
  return std::string("null");
}

CommandAnswer<std::string> v2_lifecycle_client_takeover_ack(
    const ipc::CommandContext& context, const ipc::V2CommandEnvelope<client::ClientTakeoverAckPayload>& envelope) {
  auto states = fetch_states(context);
  if (!states) return std::unexpected(std::move(states.error()));
  auto caller = guard(context, *states->registry, envelope.caller, envelope.payload.client_run);
  if (!caller) return std::unexpected(ipc::CommandFailure(std::move(caller.error())));
  auto acked = client_takeover_ack(*states->registry, *caller, envelope.payload.takeover);
  if (!acked) return std::unexpected(ipc::CommandFailure(std::move(acked.error())));
  return std::string("null");
}

CommandAnswer<std::string> v2_lifecycle_get_authoritative_state(
    const ipc::CommandContext& context, const ipc::V2CommandEnvelope<GetAuthoritativeStatePayload>& envelope) {
  auto registry = context.state<client::BootstrapClientRegistry>("registry");
  if (!registry) return std::unexpected(std::move(registry.error()));
  auto document = context.state<store::DocState>("document");
  if (!document) return std::unexpected(std::move(document.error()));
  auto verified = client::guard_current_caller(**registry, context.window_label, context.webview_label, envelope.caller,
                                               ipc::RequiredResource{ipc::RequiredResource::App{}});
  if (!verified) return std::unexpected(ipc::CommandFailure(std::move(verified.error())));
  std::optional<std::string> snapshot;
  {
    auto slot = (*document)->lock_for_command();
    if (!slot) {
      return std::unexpected(
          ipc::CommandFailure(V2CommandError::with_detail("write-failed", std::string(store::kStateLockPoisoned))));
    }
    if (client::operation_client_is_stale(**registry, verified->key, verified->client_run)) {
      return std::unexpected(ipc::CommandFailure(V2CommandError::of("stale-client")));
    }
    if (const store::OpenDocument* doc = (*slot)->present()) snapshot = store::build_document_snapshot(*doc).to_json();
  }
  if (!snapshot) return std::string(R"({"tag":"closed"})");
  std::string out = R"({"tag":"snapshot","snapshot":)";
  out += *snapshot;
  out += '}';
  return out;
}

base::Result<void> register_lifecycle_commands(ipc::CommandTable& table) {
  using ipc::CommandRuns;
  using ipc::serve_command;
  if (auto ok = table.add(kTransitionCommand, CommandRuns::Sync,
                          serve_command(read_transition_payload, v2_lifecycle_transition));
      !ok) {
    return ok;
  }
  if (auto ok = table.add(kTransitionStatusCommand, CommandRuns::Sync,
                          serve_command(read_transition_status_payload, v2_lifecycle_transition_status));
      !ok) {
    return ok;
  }
  if (auto ok = table.add(kTransitionCancelCommand, CommandRuns::Sync,
                          serve_command(read_transition_cancel_payload, v2_lifecycle_transition_cancel));
      !ok) {
    return ok;
  }
  if (auto ok = table.add(kTransitionAckCommand, CommandRuns::Sync,
                          serve_command(read_transition_ack_payload, v2_lifecycle_transition_ack));
      !ok) {
    return ok;
  }
  if (auto ok = table.add(kClientTakeoverAckCommand, CommandRuns::Sync,
                          serve_command(client::read_client_takeover_ack_payload, v2_lifecycle_client_takeover_ack));
      !ok) {
    return ok;
  }
  if (auto ok = table.add(kSetConflictHoldCommand, CommandRuns::Sync,
                          serve_command(read_set_conflict_hold_payload, v2_lifecycle_set_conflict_hold));
      !ok) {
    return ok;
  }
  return table.add(kGetAuthoritativeStateCommand, CommandRuns::Sync,
                   serve_command(read_get_authoritative_state_payload, v2_lifecycle_get_authoritative_state));
}

}  // namespace scrivlane::lifecycle
