/*
 * Stops discussion engines on behalf of one pane or of a whole session. Both commands pass the
 * guards first and turn a failed stop or teardown into its wire form. The single close stops the
 * engine while it holds the pane's admission lease and retires the pane afterwards; the
 * session-wide close seals, waits and tears down, in that order.
 */
#include "discussions/commands/close_discussions.h"

#include <utility>

#include "discussions/discussion_error.h"
#include "discussions/discussion_guard.h"
#include "discussions/pane_registry.h"
#include "discussions/stop_discussion_engine.h"
#include "engines/discussion_teardown.h"

namespace scrivlane::discussions::commands {

ipc::CommandAnswer<std::string> v2_discussion_close_discussion(
    const ipc::CommandContext& context, const ipc::V2CommandEnvelope<DiscussionPayload>& envelope) {
  const DiscussionPayload& payload = envelope.payload;
  auto call = enter_admitted_discussion_call(context, envelope.caller, payload.session, payload.pane_instance,
                                             payload.discussion, PaneAdmissionKind::Shared);
  if (!call) return std::unexpected(std::move(call.error()));
  auto& [states, lease, source, pane, session] = *call;

  auto stopped = stop_discussion_engine(*states.discussions, source, payload.discussion, pane);
  (void)lease.drop();
  // The lease is already given back at this point, so the failure path cannot leave it held.
  if (!stopped) return std::unexpected(ipc::CommandFailure{discussion_error_to_wire(std::move(stopped.error()))});
  states.panes->retire_pane(pane);
  return std::string("null");
}

ipc::CommandAnswer<std::string> v2_discussion_close_all_discussions(
    const ipc::CommandContext& context, const ipc::V2CommandEnvelope<ListDiscussionsPayload>& envelope) {
  auto states = DiscussionStates::fetch(context, true);
  if (!states) return std::unexpected(ipc::CommandFailure{std::move(states.error())});
  auto call = enter_discussion_call(context, *states, envelope.caller, envelope.payload.session, nullptr);
  if (!call) return std::unexpected(std::move(call.error()));
  const uint64_t session = call->session;
  auto entries = wake_discussion_streams(*states->panes, session);
  // The wait below blocks, so the document is released first. The session was sealed while it was
  // still held and stays stale during the wait.
  call->release_document();

  wait_discussions_closed(std::move(entries));
  // Engines are torn down only after the panes have drained. If this fails, the session remains
  // sealed all the same.
  auto torn_down = engines::teardown_document_discussions(*states->discussions, session);
  if (!torn_down) return std::unexpected(ipc::CommandFailure{discussion_error_to_wire(std::move(torn_down.error()))});
  return std::string("null");
}

}  // namespace scrivlane::discussions::commands
