#include "lifecycle/transition_backend.h"

#include <fmt/format.h>

#include "store/issued_document_registry.h"

namespace scrivlane::lifecycle {

std::optional<uint64_t> TransitionCommit::current_session() const {
  if (!preparation.successor_identity) return std::nullopt;
  return preparation.successor_identity->session;
}

TransitionBackend::TransitionBackend(StorePreparation prepare)
    : prepare_(prepare ? std::move(prepare) : StorePreparation(store::execute_store_transition)) {}

namespace {

// The slot still holds what the lease marked (or nothing, when nothing was leased).
bool lease_matches(const store::DocumentSlot& slot, const store::TransitionLease& lease) {
  if (!lease.canonical_path) return slot.is_empty();
  const store::TransitionInProgress* mark = slot.transition();
  return mark != nullptr && mark->token == lease.token && store::is_valid_session(mark->doc.session) &&
         lease.session == mark->doc.session && lease.revision == mark->doc.revision &&
         mark->doc.canonical_path == *lease.canonical_path;
}

}  // namespace

std::optional<BackendFailure> run_transition_backend(TransitionBackend& backend, store::DocState& state,
                                                     const TransitionPlan& plan, const TransitionRequest& request,
                                                     const std::optional<std::string>& rescue_folder,
                                                     const CommitCallback& commit, HeldLease& held) {
  auto gate = backend.gate().lock();
  auto prepared = seal_settlement(state, plan, request, rescue_folder, backend.prepare(), held);
  if (!prepared) return std::move(prepared.error());
  PreparedCommit& p = *prepared;

  // Everything the install hands on is built before the slot changes.
  TransitionCommit facts{std::move(p.preparation), p.lease, std::move(p.disposition), std::move(p.durability_warnings)};
  std::optional<std::string> issued;
  if (const store::OpenDocument* successor = p.successor.open()) issued = successor->canonical_path;
  std::optional<std::string> warning;
  if (!facts.durability_warnings.empty()) {
    warning = fmt::format("committed with durability warning: {}", fmt::join(facts.durability_warnings, "; "));
  }

  auto guard = state.lock();  // used even when poisoned
  store::DocumentSlot& slot = *guard;
  if (!lease_matches(slot, p.lease)) {
    const store::TransitionInProgress* mark = slot.transition();
    if (p.lease.canonical_path && mark != nullptr && mark->token == p.lease.token &&
        store::is_valid_session(mark->doc.session) && p.lease.session == mark->doc.session) {
      slot.clear_mark();
    }
    held.lease.reset();
    return BackendFailure{"rv:stale-document", store::TransitionStage::Commit};
  }
  if (issued) store::IssuedDocumentRegistry::global().issue(*issued);
  slot = std::move(p.successor);
  held.lease.reset();
  try {
    commit(std::move(facts));
  } catch (...) {
    // The successor is whole in the slot before the sink runs, and the sink never touches the
    // slot: a throw out of the sink (once it kept the facts, the journal answers the commit)
    // leaves nothing half-changed, so it must not leave DocState poisoned and every later edit
    // refused. Released inside the handler, the guard does not mark the mutex; a mark it found
    // from before stays.
    guard.unlock();
    throw;
  }
  if (warning) return BackendFailure{std::move(*warning), store::TransitionStage::Commit};
  return std::nullopt;
}

LifecycleCoordinator::LifecycleCoordinator(std::shared_ptr<LifecycleEffectAdapter> adapter, StorePreparation prepare)
    : backend(std::move(prepare)), planner(std::make_shared<EffectPlanner>(std::move(adapter))) {}

void LifecycleCoordinator::seal_post_commit_capabilities(const TransitionCommit& commit) {
  if (seal_for_testing) return seal_for_testing(commit);
  planner->seal_post_commit_capabilities(commit);
}

EffectBatchOutcome LifecycleCoordinator::run_post_commit_effects(const ipc::OperationId& operation,
                                                                 const TransitionCommit& commit) {
  if (effects_for_testing) return effects_for_testing(operation, commit);
  return run_transition_effects(*this, operation, commit);
}

std::optional<BackendFailure> LifecycleCoordinator::run_backend(store::DocState& state, const TransitionPlan& plan,
                                                                const TransitionRequest& request,
                                                                const std::optional<std::string>& rescue_folder,
                                                                const CommitCallback& commit, HeldLease& held) {
  if (backend_for_testing) return backend_for_testing(state, plan, request, rescue_folder, commit, held);
  return run_transition_backend(backend, state, plan, request, rescue_folder, commit, held);
}

}  // namespace scrivlane::lifecycle
