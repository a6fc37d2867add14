// The transition backend: the one place where the open document is replaced, one transition at
// a time, and the lifecycle coordinator that holds it with the post-commit effect planner and
// runtime.
//
// run_transition_backend seals and settles (settlement.h), then under DocState compares the slot
// with the lease, issues the successor's document reference, installs the successor and delivers
// the commit facts to the caller's sink, all before DocState is released, so that no command sees
// the successor before the journal recorded the commit. Nothing that can throw runs between the
// install and the sink's keeping of the facts: the facts are built and the reference issued first.
// A throw out of the sink passes on to the caller without poisoning DocState (the slot is whole).
//
// Lock order: the backend gate, then DocState, then the issued-document registry. The sink runs
// under the gate and DocState and must take neither.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/poison_mutex.h"
#include "client/operation_journal.h"
#include "lifecycle/completing_effect_adapter.h"
#include "lifecycle/effect_planner.h"
#include "lifecycle/effect_runtime.h"
#include "lifecycle/settlement.h"
#include "lifecycle/transition_plan.h"
#include "lifecycle/transition_request.h"
#include "store/doc_state.h"

namespace scrivlane::lifecycle {

// What a committed transition hands to the journal: the store's preparation record (the successor
// itself has moved into DocState) with the lease, and the departure with the durability warnings.
struct TransitionCommit {
  store::StoreTransitionResult preparation;
  store::TransitionLease lease;
  client::OutgoingDisposition disposition;
  std::vector<std::string> durability_warnings;

  // The session open after the commit; none when nothing is open.
  std::optional<uint64_t> current_session() const;
};

using CommitCallback = std::function<void(TransitionCommit&&)>;

class TransitionBackend {
 public:
  // `prepare` is the store step (execute_store_transition unless a test stands in).
  explicit TransitionBackend(StorePreparation prepare = {});

  const StorePreparation& prepare() const { return prepare_; }
  // Held for the whole of one transition; guards no data.
  base::PoisonMutex<>& gate() { return gate_; }

 private:
  StorePreparation prepare_;
  base::PoisonMutex<> gate_;
};

// One run of a backend, as the journal calls it (run_transition_backend on the coordinator's
// backend unless a test stands in).
using BackendRun = std::function<std::optional<BackendFailure>(
    store::DocState& state, const TransitionPlan& plan, const TransitionRequest& request,
    const std::optional<std::string>& rescue_folder, const CommitCallback& commit, HeldLease& held)>;

// The managed state "coordinator": the transition backend, the effect planner and the effect
// runtime's parts (shared with the drain thread).
class LifecycleCoordinator {
 public:
  // `adapter` is what the planned effects act through (every effect completes unless another is
  // given); `prepare` as for TransitionBackend.
  explicit LifecycleCoordinator(
      std::shared_ptr<LifecycleEffectAdapter> adapter = std::make_shared<CompletingEffectAdapter>(),
      StorePreparation prepare = {});

  // The backend run the journal uses.
  std::optional<BackendFailure> run_backend(store::DocState& state, const TransitionPlan& plan,
                                            const TransitionRequest& request,
                                            const std::optional<std::string>& rescue_folder,
                                            const CommitCallback& commit, HeldLease& held);

  // The planner's sealing, inside the commit sink.
  void seal_post_commit_capabilities(const TransitionCommit& commit);
  // run_transition_effects, after the backend returned, with no lock held.
  EffectBatchOutcome run_post_commit_effects(const ipc::OperationId& operation, const TransitionCommit& commit);

  TransitionBackend backend;
  std::shared_ptr<EffectPlanner> planner;
  EffectCoordination effects;
  // Tests only: run in place of the backend, the sealing and the effects when set.
  BackendRun backend_for_testing;
  std::function<void(const TransitionCommit&)> seal_for_testing;
  std::function<EffectBatchOutcome(const ipc::OperationId&, const TransitionCommit&)> effects_for_testing;
};

// One transition, as described above: none when committed without warning; a failure {text,
// stage} otherwise, which after a delivery of the facts is "committed with durability warning:
// {warnings joined by "; "}" at Commit. A slot changed between sealing and install gives
// {"rv:stale-document", Commit} and the callback is not called.
std::optional<BackendFailure> run_transition_backend(TransitionBackend& backend, store::DocState& state,
                                                     const TransitionPlan& plan, const TransitionRequest& request,
                                                     const std::optional<std::string>& rescue_folder,
                                                     const CommitCallback& commit, HeldLease& held);

}  // namespace scrivlane::lifecycle
