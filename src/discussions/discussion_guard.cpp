/*
 * Takes a discussion command from its raw call to the point where its body may run. The managed
 * states are looked up first, then the caller is checked, the document lock is taken and the open
 * document is checked under it. The lock travels inside the returned call, so a pane can be
 * admitted before the document is able to change. The admitted form does all of this in one step
 * and hands back a lease in place of the lock.
 */
#include "discussions/discussion_guard.h"

#include <utility>

namespace scrivlane::discussions {

std::expected<DiscussionStates, ipc::ShellRejection> DiscussionStates::fetch(const ipc::CommandContext& context,
                                                                             bool with_panes) {
  DiscussionStates states;
  auto clients = context.state<client::BootstrapClientRegistry>("clients");
  if (!clients) return std::unexpected(std::move(clients.error()));
  states.clients = *clients;
  // Without panes the pointer stays null, so a caller that passes false must not go on to pane
  // admission.
  if (with_panes) {
    auto panes = context.state<DiscussionPaneRegistry>("panes");
    if (!panes) return std::unexpected(std::move(panes.error()));
    states.panes = *panes;
  }
  auto doc_state = context.state<store::DocState>("state");
  if (!doc_state) return std::unexpected(std::move(doc_state.error()));
  states.doc_state = *doc_state;
  auto discussions = context.state<engines::DiscussState>("discussions");
  if (!discussions) return std::unexpected(std::move(discussions.error()));
  states.discussions = *discussions;
  return states;
}

namespace {

std::unexpected<ipc::CommandFailure> refuse(ipc::V2CommandError error) {
  return std::unexpected(ipc::CommandFailure{std::move(error)});
}

}  // namespace

std::expected<DiscussionCall, ipc::CommandFailure> enter_discussion_call(const ipc::CommandContext& context,
                                                                         const DiscussionStates& states,
                                                                         const ipc::CallerScope& caller,
                                                                         uint64_t session,
                                                                         const ipc::PaneInstanceIdWire* pane) {
  auto call =
      client::GuardedCall::enter(context, caller, ipc::RequiredResource{ipc::RequiredResource::Session{session}});
  if (!call) return std::unexpected(std::move(call.error()));

  auto doc = states.doc_state->lock_for_command();
  if (!doc) return refuse(ipc::V2CommandError::with_detail("write-failed", std::string(store::kStateLockPoisoned)));
  // The first star opens the result, the second goes through the guard to the slot it protects;
  // the reference is good only while that lock is held.
  store::DocumentSlot& slot = **doc;
  if (slot.is_empty()) return refuse(ipc::V2CommandError::of("stale-session"));
  if (slot.transition() != nullptr) {
    return refuse(ipc::V2CommandError::with_detail("operation-capacity", "rv:transition-in-progress"));
  }
  const store::OpenDocument* open = slot.open();
  // A slot that is not empty may still have no open document, so the pointer is tested before its
  // session is read.
  if (open == nullptr || !store::is_valid_session(open->session))
    return refuse(ipc::V2CommandError::of("stale-session"));
  // The first check ran before the lock was taken, and the client run may have changed while this
  // thread waited for it.
  if (auto again = call->recheck(); !again) return refuse(std::move(again.error()));
  const auto* current = std::get_if<ipc::ResourceScope::DocumentCurrent>(&call->caller().resource.value);
  if (current == nullptr) return refuse(ipc::V2CommandError::invalid_resource());
  if (current->session != open->session) return refuse(ipc::V2CommandError::of("stale-session"));

  // Moving the guard hands the lock on without releasing it, so the document still cannot change
  // while its path and session are copied. On the refusals above, the guard's destructor releases
  // the lock instead.
  DiscussionCall out{std::move(*doc), open->source_path, open->session, std::nullopt};
  if (pane != nullptr) {
    if (pane->client_run != call->caller().client_run) return refuse(ipc::V2CommandError::stale_client());
    out.pane = PaneKey{pane->client_run, pane->sequence, out.session};
  }
  return out;
}

std::expected<AdmittedDiscussionCall, ipc::CommandFailure> enter_admitted_discussion_call(
    const ipc::CommandContext& context, const ipc::CallerScope& caller, uint64_t session,
    const ipc::PaneInstanceIdWire& pane, std::string_view discussion_id, PaneAdmissionKind admission) {
  auto states = DiscussionStates::fetch(context, true);
  if (!states) return std::unexpected(ipc::CommandFailure{std::move(states.error())});
  auto call = enter_discussion_call(context, *states, caller, session, &pane);
  if (!call) return std::unexpected(std::move(call.error()));
  // `call` still holds the document lock here, so the session in the pane key is that of the
  // document open at the moment of admission. The key is present because a pane was passed in.
  auto lease = admission == PaneAdmissionKind::Exclusive ? states->panes->admit_exclusive(*call->pane, discussion_id)
                                                         : states->panes->admit(*call->pane, discussion_id);
  if (!lease) return std::unexpected(ipc::CommandFailure{std::move(lease.error())});
  AdmittedDiscussionCall out{*states, std::move(*lease), call->source_path, *call->pane, call->session};
  // The path, key and session have been copied by now; from here on the lease, not the lock,
  // stands for the admission.
  call->release_document();
  return out;
}

}  // namespace scrivlane::discussions
