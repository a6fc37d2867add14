/*
 * Lets the page acknowledge, withdraw or complete a pending quit. Each command passes the caller
 * guards, locks QuitData, repeats the guard and compares the payload with the current QuitState. A
 * generation that does not match yields false and leaves the state alone; repeating a step the
 * state already shows yields true without a second side effect. Watchdogs and exit requests are
 * only noted under the lock and carried out after its release.
 */
#include "quit/quit_commands.h"

#include <expected>
#include <optional>

#include "client/bootstrap_client_registry.h"
#include "client/guarded_call.h"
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

// The states of a quit command: the guarded call and the coordinator.
struct QuitCall {
  client::GuardedCall call;
  QuitCoordinator* quit = nullptr;
};

std::expected<QuitCall, ipc::CommandFailure> enter_quit_call(const ipc::CommandContext& context,
                                                             const ipc::CallerScope& caller) {
  auto call = client::GuardedCall::enter(context, caller, ipc::RequiredResource{ipc::RequiredResource::App{}});
  if (!call) return std::unexpected(std::move(call.error()));
  // Looked up after the guards, so a refused caller gets the guard's error even when no
  // coordinator is managed.
  auto quit = context.state<QuitCoordinator>("quit");
  if (!quit) return std::unexpected(std::move(quit.error()));
  return QuitCall{std::move(*call), *quit};
}

// A committed exit-normal transition.
bool is_committed_exit(const client::OperationStatus& status) {
  const auto* complete = std::get_if<client::OperationStatus::CommittedComplete>(&status.value);
  // A complete status without an outcome counts as no exit, as does one whose action is, say,
  // RestartUpdate.
  if (complete == nullptr || complete->outcome == nullptr) return false;
  const auto* committed = std::get_if<client::TransitionOutcome::Committed>(&complete->outcome->value);
  return committed != nullptr && committed->action == store::TransitionAction::ExitNormal;
}

// The completion by a transition, with the coordinator held in `data`: the registry's takeover
// lock is taken inside it for the authorisation and the status, and released first. Answers
// whether the exit is authorised, and sets `request_exit` when this call authorised it.
std::expected<bool, ipc::V2CommandError> complete_by_transition(const client::GuardedCall& call, QuitData& data,
                                                                const ipc::OperationId& operation, bool& request_exit) {
  auto takeover = call.registry().takeover.lock();
  const lifecycle::OperationCaller caller{call.caller().key, call.caller().client_run};
  // Comes before the status lookup, so an operation the caller may not name is an error rather
  // than false, whatever the journal holds.
  if (auto allowed = lifecycle::authorize_operation_caller(call.registry(), *takeover, caller, operation); !allowed)
    return std::unexpected(std::move(allowed.error()));
  if (!is_committed_exit(client::operation_status_of(call.registry().journal, operation))) return false;
  using S = QuitState;
  // Requested {7, false} does not pass here and ends in false, even with a committed exit: the
  // page has to acknowledge first.
  if (const auto* requested = std::get_if<S::Requested>(&data.state.value); requested && requested->acknowledged) {
    // Whatever generation was acknowledged.
    data.state.value = S::CompletedByTransition{operation};
    request_exit = true;
    return true;
  }
  // Repeating the same operation is still true, but request_exit stays false, so the exit is not
  // asked for twice.
  const auto* done = std::get_if<S::CompletedByTransition>(&data.state.value);
  return done != nullptr && done->operation == operation;
}

}  // namespace

ipc::CommandAnswer<std::string> v2_lifecycle_quit_ack(const ipc::CommandContext& context,
                                                      const ipc::V2CommandEnvelope<QuitGenerationPayload>& envelope) {
  auto call = enter_quit_call(context, envelope.caller);
  if (!call) return std::unexpected(std::move(call.error()));
  const uint64_t n = envelope.payload.generation;
  bool acknowledged = false;
  bool start_slow = false;
  {
    auto data = call->quit->data.lock();
    // The client run can change while this call waits for the lock, so the guard is repeated
    // before the state is touched.
    if (auto again = call->call.recheck(); !again) return std::unexpected(std::move(again.error()));
    if (auto* requested = std::get_if<QuitState::Requested>(&data->state.value);
        requested && requested->generation == n) {
      // Read before the flag is set: on Requested {3, false} the first acknowledgement starts the
      // slow watchdog, and a repeat finds the flag true and starts none.
      start_slow = !requested->acknowledged;
      // Also disarms quit_ack_watchdog, which forces the exit only if the state still equals
      // Requested {n, false} after its sleep.
      requested->acknowledged = true;
      acknowledged = true;
    }
  }
  if (start_slow) start_watchdog(context.app, quit_slow_watchdog, n);
  return answer(acknowledged);
}

ipc::CommandAnswer<std::string> v2_lifecycle_quit_cancel(
    const ipc::CommandContext& context, const ipc::V2CommandEnvelope<QuitGenerationPayload>& envelope) {
  auto call = enter_quit_call(context, envelope.caller);
  if (!call) return std::unexpected(std::move(call.error()));
  const uint64_t n = envelope.payload.generation;
  auto data = call->quit->data.lock();
  if (auto again = call->call.recheck(); !again) return std::unexpected(std::move(again.error()));
  auto& state = data->state.value;
  if (const auto* requested = std::get_if<QuitState::Requested>(&state); requested && requested->generation == n) {
    // After Cancelled {3} the next exit request takes a new generation, say 4, so watchdogs still
    // sleeping for 3 match nothing. `requested` points into the variant and must not be used after
    // this assignment.
    state = QuitState::Cancelled{n};
    return answer(true);
  }
  const auto* cancelled = std::get_if<QuitState::Cancelled>(&state);
  return answer(cancelled != nullptr && cancelled->generation == n);
}

ipc::CommandAnswer<std::string> v2_lifecycle_quit_complete(
    const ipc::CommandContext& context, const ipc::V2CommandEnvelope<QuitCompletePayload>& envelope) {
  auto call = enter_quit_call(context, envelope.caller);
  if (!call) return std::unexpected(std::move(call.error()));
  bool authorised = false;
  // Set only by the call that moves the state to a completion. That state must be in place before
  // exit_app, because the resulting exit request reaches on_exit_request, which takes the same
  // lock and would turn a state still Requested into an emergency.
  bool request_exit = false;
  {
    auto data = call->quit->data.lock();
    if (auto again = call->call.recheck(); !again) return std::unexpected(std::move(again.error()));
    const QuitAuthority& authority = envelope.payload.authority;
    if (const auto* emergency = std::get_if<QuitAuthority::Emergency>(&authority.value)) {
      auto& state = data->state.value;
      if (const auto* asked = std::get_if<QuitState::EmergencyRequested>(&state);
          asked && asked->generation == emergency->generation) {
        // With EmergencyRequested {4}, authority 4 completes the quit; a repeat takes the else
        // branch and gets true without a second exit, while authority 3 gets false.
        state = QuitState::CompletedByEmergency{emergency->generation};
        authorised = request_exit = true;
      } else {
        const auto* done = std::get_if<QuitState::CompletedByEmergency>(&state);
        authorised = done != nullptr && done->generation == emergency->generation;
      }
    } else {
      const auto& transition = std::get<QuitAuthority::Transition>(authority.value);
      auto done = complete_by_transition(call->call, *data, transition.operation, request_exit);
      if (!done) return std::unexpected(std::move(done.error()));
      authorised = *done;
    }
  }
  // The exit is requested before the answer is sent.
  if (request_exit) exit_app(context.app);
  return answer(authorised);
}

base::Result<void> register_quit_commands(ipc::CommandTable& table) {
  using ipc::serve_command;
  const std::pair<std::string_view, ipc::CommandHandler> commands[] = {
      {kQuitAckCommand, serve_command(read_quit_generation_payload, v2_lifecycle_quit_ack)},
      {kQuitCancelCommand, serve_command(read_quit_generation_payload, v2_lifecycle_quit_cancel)},
      {kQuitCompleteCommand, serve_command(read_quit_complete_payload, v2_lifecycle_quit_complete)},
  };
  for (const auto& [name, handler] : commands) {
    // The first failure ends the loop and is returned; commands added before it stay in the table.
    if (auto ok = table.add(name, ipc::CommandRuns::Sync, handler); !ok) return ok;
  }
  return {};
}

}  // namespace scrivlane::quit
