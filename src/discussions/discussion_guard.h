// The guards every discussion command runs in its body, in one order, before any admission into
// the pane registry.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "client/bootstrap_client_registry.h"
#include "client/guarded_call.h"
#include "discussions/pane_registry.h"
#include "engines/discuss_state.h"
#include "ipc/caller_scope.h"
#include "ipc/command_context.h"
#include "ipc/pane_instance_wire.h"
#include "store/doc_state.h"

namespace scrivlane::discussions {

// The managed states of a discussion command, fetched by key in the order "clients", "panes"
// (only when the command uses the pane registry), "state", "discussions".
struct DiscussionStates {
  client::BootstrapClientRegistry* clients = nullptr;
  DiscussionPaneRegistry* panes = nullptr;  // null for a command without panes
  store::DocState* doc_state = nullptr;
  engines::DiscussState* discussions = nullptr;

  // The first state that is not managed answers the shell's rejection.
  static std::expected<DiscussionStates, ipc::ShellRejection> fetch(const ipc::CommandContext& context,
                                                                    bool with_panes);
};

// A call that passed the guards: the DocState lock still held, so that the admission into the
// pane registry happens under it, and what the body needs of the open document.
struct DiscussionCall {
  store::DocState::Guard doc;
  std::string source_path;  // the open document's path, in the form it was opened with
  uint64_t session = 0;
  std::optional<PaneKey> pane;  // {paneInstance.clientRun, paneInstance.sequence, session}

  // Releases the DocState lock.
  void release_document() { doc.unlock(); }
};

// The guards, first failure answering with the code alone unless said:
//   1-4. client::GuardedCall::enter: the "main" window and web view, a "ui" caller, its current
//        client run ("stale-client"), the resource "document-current" of `session`
//        ("invalid-resource");
//   5. the DocState lock: poisoned, {"write-failed", "state lock poisoned"};
//   6. no open document, or its session out of range: "stale-session"; a transition in progress:
//      {"operation-capacity", "rv:transition-in-progress"};
//   7. the client run again, under the lock: "stale-client";
//   8. the caller's resource of kind "document-current" ("invalid-resource") naming the open
//      session ("stale-session");
//   9. with `pane`: its clientRun the caller's ("stale-client").
// On success the lock is held in the answer.
std::expected<DiscussionCall, ipc::CommandFailure> enter_discussion_call(const ipc::CommandContext& context,
                                                                         const DiscussionStates& states,
                                                                         const ipc::CallerScope& caller,
                                                                         uint64_t session,
                                                                         const ipc::PaneInstanceIdWire* pane);

// A command on one discussion of the caller's pane, past the guards and admitted into the pane
// registry, with the DocState lock already released.
struct AdmittedDiscussionCall {
  DiscussionStates states;
  PaneWorkLease lease;
  std::string source_path;
  PaneKey pane;
  uint64_t session = 0;
};

enum class PaneAdmissionKind { Shared, Exclusive };

// The states with the pane registry (DiscussionStates::fetch), the guards of
// enter_discussion_call with `pane`, then under the DocState lock the admission of the pane on
// `discussion_id` (`admit`, or `admit_exclusive`), after which the lock is released. Each step's
// failure answers as it does on its own.
std::expected<AdmittedDiscussionCall, ipc::CommandFailure> enter_admitted_discussion_call(
    const ipc::CommandContext& context, const ipc::CallerScope& caller, uint64_t session,
    const ipc::PaneInstanceIdWire& pane, std::string_view discussion_id, PaneAdmissionKind admission);

}  // namespace scrivlane::discussions
