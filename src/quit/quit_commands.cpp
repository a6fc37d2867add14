#include "quit/quit_commands.h"

#include <expected>
#include <optional>

#include "client/bootstrap_client_registry.h"
#include "client/caller_guard.h"
#include "client/operation_journal.h"
#include "ipc/command_wrapper.h"
#include "lifecycle/operation_queries.h"
#include "quit/quit_coordinator.h"
#include "store/store_transition.h"

namespace scrivlane::quit {

namespace {

using QuitGuard = base::PoisonMutex<QuitData>::Guard;

constexpr std::string_view kTrue = "true";
constexpr std::string_view kFalse = "false";

std::string answer(bool value) { return std::string(value ? kTrue : kFalse); }

ipc::CommandFailure code_only(std::string_view code) { return ipc::CommandFailure(ipc::V2CommandError::of(code)); }

// The states and the verified caller of a quit command.
struct QuitCall {
  client::BootstrapClientRegistry* registry = nullptr;
  QuitCoordinator* quit = nullptr;
  client::VerifiedCaller caller;
};

template <class P>
std::expected<QuitCall, ipc::CommandFailure> begin_quit_call(const ipc::CommandContext& context,
                                                             const ipc::V2CommandEnvelope<P>& envelope) {
  auto registry = context.state<client::BootstrapClientRegistry>("registry");
  if (!registry) return std::unexpected(ipc::CommandFailure(std::move(registry.error())));
  auto quit = context.state<QuitCoordinator>("quit");
  if (!quit) return std::unexpected(ipc::CommandFailure(std::move(quit.error())));
  auto verified = client::guard_current_caller(**registry, context.window_label, context.webview_label, envelope.caller,
                                               ipc::RequiredResource{ipc::RequiredResource::App{}});
  if (!verified) return std::unexpected(ipc::CommandFailure(std::move(verified.error())));
  return QuitCall{*registry, *quit, std::move(*verified)};
}

// The checks repeated under the coordinator's lock: the caller is still the active client run of
// its web view, and names the application scope.
std::optional<ipc::CommandFailure> recheck_caller(const QuitCall& call) {
  if (client::operation_client_is_stale(*call.registry, call.caller.key, call.caller.client_run))
    return code_only("stale-client");
  if (!ipc::require_resource_scope(call.caller.resource, ipc::RequiredResource{ipc::RequiredResource::App{}}))
    return code_only("invalid-resource");
  return std::nullopt;
}

// A committed exit-normal transition.
bool is_committed_exit(const client::OperationStatus& status) {
  const auto* complete = std::get_if<client::OperationStatus::CommittedComplete>(&status.value);
  if (complete == nullptr || complete->outcome == nullptr) return false;
  const auto* committed = std::get_if<client::TransitionOutcome::Committed>(&complete->outcome->value);
  return committed != nullptr && committed->action == store::TransitionAction::ExitNormal;
}

// The completion by a transition, with the coordinator held in `data`: the registry's takeover
// lock is taken inside it for the authorisation and the status, and released first. Answers
// whether the exit is authorised, and sets `request_exit` when this call authorised it.
std::expected<bool, ipc::CommandFailure> complete_by_transition(const QuitCall& call, QuitData& data,
                                                                const ipc::OperationId& operation, bool& request_exit) {
  auto takeover = call.registry->takeover.lock();
  const lifecycle::OperationCaller caller{call.caller.key, call.caller.client_run};
  if (auto allowed = lifecycle::authorize_operation_caller(*call.registry, *takeover, caller, operation); !allowed)
    return std::unexpected(ipc::CommandFailure(std::move(allowed.error())));
  if (!is_committed_exit(client::operation_status_of(call.registry->journal, operation))) return false;
  using S = QuitState;
  if (const auto* requested = std::get_if<S::Requested>(&data.state.value); requested && requested->acknowledged) {
    // Whatever generation was acknowledged.
    data.state.value = S::CompletedByTransition{operation};
    request_exit = true;
    return true;
  }
  const auto* done = std::get_if<S::CompletedByTransition>(&data.state.value);
  return done != nullptr && done->operation == operation;
}

}  // namespace

ipc::CommandAnswer<std::string> v2_lifecycle_quit_ack(const ipc::CommandContext& context,
                                                      const ipc::V2CommandEnvelope<QuitGenerationPayload>& envelope) {
  auto call = begin_quit_call(context, envelope);
  if (!call) return std::unexpected(std::move(call.error()));
  const uint64_t n = envelope.payload.generation;
  bool acknowledged = false;
  bool start_slow = false;
  {
    auto data = call->quit->data.lock();
    if (auto failure = recheck_caller(*call)) return std::unexpected(std::move(*failure));
    if (auto* requested = std::get_if<QuitState::Requested>(&data->state.value);
        requested && requested->generation == n) {
      start_slow = !requested->acknowledged;
      requested->acknowledged = true;
      acknowledged = true;
    }
  }
  if (start_slow) start_watchdog(context.app, quit_slow_watchdog, n);
  return answer(acknowledged);
}

ipc::CommandAnswer<std::string> v2_lifecycle_quit_cancel(
    const ipc::CommandContext& context, const ipc::V2CommandEnvelope<QuitGenerationPayload>& envelope) {
  auto call = begin_quit_call(context, envelope);
  if (!call) return std::unexpected(std::move(call.error()));
  const uint64_t n = envelope.payload.generation;
  auto data = call->quit->data.lock();
  if (auto failure = recheck_caller(*call)) return std::unexpected(std::move(*failure));
  auto& state = data->state.value;
  if (const auto* requested = std::get_if<QuitState::Requested>(&state); requested && requested->generation == n) {
    state = QuitState::Cancelled{n};
    return answer(true);
  }
  const auto* cancelled = std::get_if<QuitState::Cancelled>(&state);
  return answer(cancelled != nullptr && cancelled->generation == n);
}

ipc::CommandAnswer<std::string> v2_lifecycle_quit_complete(
    const ipc::CommandContext& context, const ipc::V2CommandEnvelope<QuitCompletePayload>& envelope) {
  auto call = begin_quit_call(context, envelope);
  if (!call) return std::unexpected(std::move(call.error()));
  bool authorised = false;
  bool request_exit = false;
  {
    auto data = call->quit->data.lock();
    if (auto failure = recheck_caller(*call)) return std::unexpected(std::move(*failure));
    const QuitAuthority& authority = envelope.payload.authority;
    if (const auto* emergency = std::get_if<QuitAuthority::Emergency>(&authority.value)) {
      auto& state = data->state.value;
      if (const auto* asked = std::get_if<QuitState::EmergencyRequested>(&state);
          asked && asked->generation == emergency->generation) {
        state = QuitState::CompletedByEmergency{emergency->generation};
        authorised = request_exit = true;
      } else {
        const auto* done = std::get_if<QuitState::CompletedByEmergency>(&state);
        authorised = done != nullptr && done->generation == emergency->generation;
      }
    } else {
      const auto& transition = std::get<QuitAuthority::Transition>(authority.value);
      auto done = complete_by_transition(*call, *data, transition.operation, request_exit);
      if (!done) return std::unexpected(std::move(done.error()));
      authorised = *done;
    }
  }
  // The exit is requested before the answer is sent.
  if (request_exit) exit_app(context.app);
  return answer(authorised);
}

base::Result<void> register_quit_commands(ipc::CommandTable& table) {
  using ipc::CommandRuns;
  using ipc::serve_command;
  if (auto ok = table.add(kQuitAckCommand, CommandRuns::Sync,
                          serve_command(read_quit_generation_payload, v2_lifecycle_quit_ack));
      !ok) {
    return ok;
  }
  if (auto ok = table.add(kQuitCancelCommand, CommandRuns::Sync,
                          serve_command(read_quit_generation_payload, v2_lifecycle_quit_cancel));
      !ok) {
    return ok;
  }
  return table.add(kQuitCompleteCommand, CommandRuns::Sync,
                   serve_command(read_quit_complete_payload, v2_lifecycle_quit_complete));
}

}  // namespace scrivlane::quit
