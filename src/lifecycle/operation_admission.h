// Admission of transition requests into the operation journal, and the running of an admitted one.
//
// journal_transition admits a request under the takeover lock (refusing a stale caller, a caller
// whose web view still has a takeover lease, a reused id with another fingerprint, a cancelled or
// retired id, a second active operation of the client run and a full journal), answers a repeated
// request from its record (waiting for a running twin), and runs a new one: the recovery check, the
// legality check, the backend, the effects, the completion. Failures after admission are recorded
// as aborted outcomes and answered as outcomes; failures after the commit facts were kept become
// warnings of the committed outcome. An exception that escapes the run is caught: a lease still
// held is given back, and the record is aborted ("internal-panic") or, with kept facts, completed
// with "post-effect-degraded".
//
// Lock order: takeover, client entries, journal, one cell. No registry lock is held while the
// operation runs; DocState is taken by the backend alone.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "client/bootstrap_client_registry.h"
#include "client/operation_journal.h"
#include "ipc/command_error.h"
#include "lifecycle/transition_backend.h"
#include "lifecycle/transition_plan.h"
#include "lifecycle/transition_request.h"
#include "store/doc_state.h"

namespace scrivlane::lifecycle {

// The caller of a lifecycle operation command: its web view and client run.
struct OperationCaller {
  client::ClientKey key;
  std::string client_run;
};

// Classifies target, policy and conflict resolution into a plan, or the refusal's message
// ("transition target and policy are not a legal pair", "this transition policy does not accept
// conflict resolution", "chosen reload requires exact conflict resolution", "chosen reload
// resolution must match the expected session and take-disk").
std::expected<TransitionPlan, std::string> classify_transition(const TransitionRequest& request);

// The wire code of a backend failure text, read as a base::Error: the code stale-document without
// a detail is "stale-session"; any other code is itself; an empty code ("rv:", "rv: x") is
// "write-failed"; a plain text is the stage's default code.
std::string backend_failure_code(std::string_view text, store::TransitionStage stage);

// Moves a pending cell to aborted {stage, outgoing: DocState's valid session, error} and answers
// the outcome; an equal aborted outcome already stored is answered again; any other status is
// "operation-id-conflict", "operation cannot move to Aborted from its current status".
std::expected<client::TransitionOutcome, ipc::V2CommandError> abort_operation(client::OperationCell& cell,
                                                                              store::DocState& state,
                                                                              store::TransitionStage stage,
                                                                              ipc::V2CommandError error);

// Aborted and committed-complete give their outcome; cancelled and the active or unknown statuses
// their "operation-id-conflict" refusal.
std::expected<client::TransitionOutcome, ipc::V2CommandError> operation_outcome_for_reply(
    const client::OperationStatus& status);

// The sink the backend delivers commit facts to: the first delivery is kept (before anything else
// is done with it), the effects seal their capabilities, and the record moves to committed-core
// with the successor's authoritative snapshot. Later deliveries are only counted.
class CommitFactsSink {
 public:
  CommitFactsSink(LifecycleCoordinator& coordinator, std::shared_ptr<client::OperationCell> cell)
      : coordinator_(coordinator), cell_(std::move(cell)) {}

  void deliver(TransitionCommit&& commit);

  uint64_t deliveries() const { return deliveries_; }
  bool sealing_panicked() const { return sealing_panicked_; }
  std::optional<TransitionCommit>& facts() { return facts_; }

 private:
  LifecycleCoordinator& coordinator_;
  std::shared_ptr<client::OperationCell> cell_;
  uint64_t deliveries_ = 0;
  bool sealing_panicked_ = false;
  std::optional<TransitionCommit> facts_;
};

std::expected<client::TransitionOutcome, ipc::V2CommandError> journal_transition(
    client::BootstrapClientRegistry& registry, LifecycleCoordinator& coordinator, store::DocState& state,
    const OperationCaller& caller, const TransitionRequest& request, const std::optional<std::string>& rescue_folder);

}  // namespace scrivlane::lifecycle
