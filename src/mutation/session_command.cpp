#include "mutation/session_command.h"

#include <mutex>
#include <utility>
#include <variant>

namespace scrivlane::mutation {

namespace {

std::mutex hook_mu;
std::function<void()>& before_lock_hook() {
  static std::function<void()> hook;
  return hook;
}

void run_before_lock_hook() {
  std::function<void()> hook;
  {
    std::lock_guard lock(hook_mu);
    hook = before_lock_hook();
  }
  if (hook) hook();
}

ipc::CommandAnswer<std::string> refuse(ipc::V2CommandError error) {
  return std::unexpected(ipc::CommandFailure{std::move(error)});
}

}  // namespace

void set_before_document_lock_for_testing(std::function<void()> hook) {
  std::lock_guard lock(hook_mu);
  before_lock_hook() = std::move(hook);
}

ipc::CommandAnswer<std::string> run_session_command(const ipc::CommandContext& context,
                                                    client::BootstrapClientRegistry& registry,
                                                    store::DocState& doc_state, const ipc::CallerScope& caller,
                                                    uint64_t session, const SessionCommand& command) {
  const ipc::RequiredResource required{ipc::RequiredResource::Session{session}};
  auto verified = client::guard_current_caller(registry, context.window_label, context.webview_label, caller, required);
  if (!verified) return refuse(std::move(verified.error()));
  run_before_lock_hook();

  auto guard = doc_state.lock_for_command();
  if (!guard) return refuse(ipc::V2CommandError::with_detail("write-failed", guard.error().text()));
  store::DocumentSlot& slot = **guard;
  const std::optional<store::DocumentSession> open_session = slot.session();
  if (!open_session || !store::is_valid_session(*open_session)) return refuse(ipc::V2CommandError::of("stale-session"));
  if (command.refuse_transition && slot.transition() != nullptr) {
    return refuse(ipc::V2CommandError::of("operation-capacity"));
  }
  if (client::operation_client_is_stale(registry, verified->key, verified->client_run)) {
    return refuse(ipc::V2CommandError::stale_client());
  }
  const auto* current = std::get_if<ipc::ResourceScope::DocumentCurrent>(&verified->resource.value);
  if (current == nullptr) return refuse(ipc::V2CommandError::invalid_resource());
  if (current->session != *open_session) return refuse(ipc::V2CommandError::of("stale-session"));
  if (command.refusal) {
    if (auto refused = command.refusal(); refused) return refuse(std::move(*refused));
  }
  return ipc::to_answer(command.body(slot));
}

}  // namespace scrivlane::mutation
