/*
 * Admits a lifecycle transition request, runs it and turns whatever happens into one reply.
 * Admission, made under the registry's locks, answers from a stored result, joins a twin that is
 * still running, or records a new pending cell. A run checks the recovery payload and the target
 * and policy pair, then calls the backend, which hands its commit facts to the sink, and last come
 * the post-commit effects. The facts decide the result: without them the operation is aborted,
 * with them it counts as committed and later trouble becomes a warning. The cell's status carries
 * the result to waiting callers.
 */
#include "lifecycle/operation_admission.h"

#include <fmt/format.h>

#include "ipc/panic_message.h"
#include "lifecycle/authoritative_snapshot.h"
#include "lifecycle/request_fingerprint.h"

namespace scrivlane::lifecycle {

namespace {

using client::OperationCell;
using client::OperationStatus;
using client::TransitionOutcome;
using client::TransitionWarning;
using ipc::V2CommandError;
using store::TransitionStage;

constexpr std::string_view kCommand = "v2_lifecycle_transition";

// CommittedCore is left out on purpose: the commit is done but the effects are not, so a twin goes
// on waiting until the full outcome is stored.
bool is_terminal(const OperationStatus& s) {
  return std::holds_alternative<OperationStatus::Cancelled>(s.value) ||
         std::holds_alternative<OperationStatus::Aborted>(s.value) ||
         std::holds_alternative<OperationStatus::CommittedComplete>(s.value);
}

std::string_view stage_enum_name(TransitionStage stage) {
  switch (stage) {
    case TransitionStage::Validate:
      return "Validate";
    case TransitionStage::PrepareOutgoing:
      return "PrepareOutgoing";
    case TransitionStage::PrepareIncoming:
      return "PrepareIncoming";
    case TransitionStage::Commit:
      return "Commit";
  }
  // Reached only by a value outside the enumerators. With no default case, compilers that check
  // enum switches can point here when a stage is added.
  return "";
}

// Fallback for backend failures that carry no code of their own: the stages that examine the
// target blame the target, while PrepareOutgoing and Commit report a failed write.
std::string_view stage_default_code(TransitionStage stage) {
  return stage == TransitionStage::Validate || stage == TransitionStage::PrepareIncoming ? "invalid-target"
                                                                                         : "write-failed";
}

TransitionWarning warning(std::string_view code, std::string detail) {
  return TransitionWarning{std::string(code), std::nullopt, std::move(detail), std::nullopt};
}

// The committed outcome of kept facts, with its warnings: a degraded recovery, a backend failure
// after the facts were kept, repeated deliveries, a sealing panic, then the effects' warnings.
TransitionOutcome committed_outcome(const TransitionCommit& facts, const CommitFactsSink& sink,
                                    const std::optional<BackendFailure>& failure,
                                    std::vector<TransitionWarning> effect_warnings) {
  TransitionOutcome::Committed c;
  c.action = facts.preparation.action;
  c.current = facts.current_session();
  c.disposition = facts.disposition;
  if (facts.preparation.recovery_degradation) {
    c.warnings.push_back(warning(client::kRecoveryDegraded, *facts.preparation.recovery_degradation));
  }
  // The failure does not undo the commit. A failure at PrepareOutgoing with the text "x" yields
  // the detail "backend reported PrepareOutgoing after commit facts were installed: x", and the
  // outcome stays Committed.
  if (failure) {
    c.warnings.push_back(warning(client::kTransitionBackendDegraded,
                                 fmt::format("backend reported {} after commit facts were installed: {}",
                                             stage_enum_name(failure->stage), failure->text)));
  }
  // One delivery is the normal case; the sink counts the later ones even though it drops their
  // facts.
  if (sink.deliveries() >= 2) {
    c.warnings.push_back(warning(
        client::kTransitionBackendDegraded,
        fmt::format("backend delivered commit facts {} times; only the first was accepted", sink.deliveries())));
  }
  if (sink.sealing_panicked()) {
    c.warnings.push_back(warning(client::kPostEffectDegraded, "post-commit capability sealing panicked"));
  }
  for (auto& w : effect_warnings) c.warnings.push_back(std::move(w));
  return TransitionOutcome{std::move(c)};
}

// The warnings of a batch: one for a refused batch, else one per effect that did not complete.
std::vector<TransitionWarning> effect_warnings(const EffectBatchOutcome& report) {
  std::vector<TransitionWarning> out;
  if (!report) {
    out.push_back(warning(client::kPostEffectDegraded, fmt::format("effect runtime rejected the committed batch: {}",
                                                                   effect_batch_rejection_name(report.error()))));
    return out;
  }
  for (const auto& r : *report) {
    const std::string_view detail = effect_failure_message(r.result_class);
    // An empty message means that the result class calls for no warning.
    if (detail.empty()) continue;
    out.push_back(TransitionWarning{std::string(client::kPostEffectDegraded), std::string(effect_kind_name(r.kind)),
                                    std::string(detail), std::nullopt});
  }
  return out;
}

// Completion: committed-complete {outcome} unless an equal one is stored.
TransitionOutcome complete(OperationCell& cell, TransitionOutcome outcome) {
  auto guard = cell.status.lock();
  if (const auto* done = std::get_if<OperationStatus::CommittedComplete>(&guard->value)) {
    // A repeated completion with the same outcome returns here and leaves the cell's status alone.
    if (done->outcome && *done->outcome == outcome) return outcome;
  }
  // The guard moves into the call together with the lock, so the status must not be read through
  // it afterwards. The cell gets its own copy of the outcome.
  client::set_operation_status(
      cell, std::move(guard),
      OperationStatus{OperationStatus::CommittedComplete{std::make_shared<const TransitionOutcome>(outcome)}});
  return outcome;
}

// Waits, holding only the cell's lock, until the status is terminal.
std::expected<TransitionOutcome, V2CommandError> wait_for_twin(OperationCell& cell) {
  auto guard = cell.status.lock();
  // The wait gives up the cell's lock while it sleeps, which lets the running call store its
  // result. The predicate is tested before the first sleep too, so a status that is already
  // terminal is not missed.
  cell.changed.wait(guard.native(), [&] { return is_terminal(*guard); });
  OperationStatus status = *guard;
  guard.unlock();
  return operation_outcome_for_reply(status);
}

// Run executes the request, Twin waits for the same request that is still active, and Answer
// replies from a finished record.
enum class Admission { Run, Twin, Answer };

// `cell` is set for each kind; `stored` is set for Answer alone, and journal_transition reads it
// only then.
struct Admitted {
  Admission kind = Admission::Run;
  std::shared_ptr<OperationCell> cell;
  std::optional<OperationStatus> stored;
};

// Decides what happens to a request. The locks are taken in the order takeover, journal, then one
// cell's status at a time, and the first two are held to the end, so the checks and the new record
// form one step. They are released on return, before the caller waits or runs the backend.
std::expected<Admitted, V2CommandError> admit(client::BootstrapClientRegistry& registry, const OperationCaller& caller,
                                              const TransitionRequest& request) {
  auto takeover = registry.takeover.lock();
  if (client::operation_client_is_stale(registry, caller.key, caller.client_run)) {
    return std::unexpected(V2CommandError::of("stale-client"));
  }
  // Stands before the record lookup, so a client with a takeover lease is refused even when it
  // repeats an operation that already has a result.
  if (client::takeover_lease_for_client(*takeover, caller.key) != nullptr) {
    return std::unexpected(V2CommandError::with_detail(
        "operation-capacity", "a displaced transition must be reconciled before a new transition"));
  }
  std::string fingerprint;
  try {
    // Serialized before the journal lock is taken, so this work does not hold up other users of
    // the journal, and a failure leaves no record behind.
    fingerprint = request_fingerprint(request);
  } catch (const std::exception& e) {
    return std::unexpected(
        V2CommandError::with_detail("write-failed", fmt::format("cannot serialize transition request: {}", e.what())));
  }
  auto journal = registry.journal.lock();
  const ipc::OperationId& op = request.operation;
  if (auto it = journal->records.find(op); it != journal->records.end()) {
    std::shared_ptr<OperationCell> cell = it->second;
    // The same id counts as a repeat only if the request is the same too; otherwise the caller
    // would receive the result of a different request.
    if (cell->fingerprint != fingerprint) {
      return std::unexpected(V2CommandError::with_detail(
          "operation-id-conflict", "operation id was reused with a different request fingerprint"));
    }
    // The status is copied, and the cell's lock is released at the end of this statement. The
    // decisions below rest on that one copy.
    OperationStatus status = *cell->status.lock();
    if (status.is_active()) return Admitted{Admission::Twin, std::move(cell), std::nullopt};
    if (std::holds_alternative<OperationStatus::Cancelled>(status.value)) {
      return std::unexpected(
          V2CommandError::with_detail("operation-id-conflict", "operation was cancelled before transition execution"));
    }
    return Admitted{Admission::Answer, std::move(cell), std::move(status)};
  }
  // Holds the highest retired sequence of each client run: with 7 stored, sequences up to 7 are
  // refused and 8 goes on. Because the records are searched first, an operation that still has its
  // record is answered from it and not refused here.
  if (auto w = journal->retired.find(op.client_run); w != journal->retired.end() && w->second >= op.sequence) {
    return std::unexpected(
        V2CommandError::with_detail("operation-id-conflict", "operation sequence has already been retired"));
  }
  // Allows one active operation per client run. The request's own id cannot turn up here, since
  // the lookup above did not find it.
  for (const auto& [id, cell] : journal->records) {
    if (id.client_run != op.client_run) continue;
    if (cell->status.lock()->is_active()) {
      return std::unexpected(
          V2CommandError::with_detail("operation-capacity", "this client already has an active lifecycle operation"));
    }
  }
  // A full journal refuses the request and drops nothing to make room; repeats of recorded
  // operations were already handled above.
  if (journal->records.size() >= client::OperationJournal::kCapacity) {
    return std::unexpected(
        V2CommandError::with_detail("operation-capacity", "operation journal reached its retained-record capacity"));
  }
  // Recorded while the journal lock is still held, so a second call with the same id finds this
  // cell and becomes a twin instead of a second run.
  auto cell = std::make_shared<OperationCell>(std::move(fingerprint), OperationStatus{OperationStatus::Pending{op}});
  journal->records.emplace(op, cell);
  return Admitted{Admission::Run, std::move(cell), std::nullopt};
}

}  // namespace

// Turns the target and policy into a plan, or into the text of the refusal. Where both could
// apply, an illegal pair is reported before an unwanted conflict resolution. Nothing is changed or
// looked up; the answer depends on the request alone.
std::expected<TransitionPlan, std::string> classify_transition(const TransitionRequest& request) {
  using T = TransitionTarget;
  using P = TransitionPolicy;
  const std::string A = "transition target and policy are not a legal pair";
  const std::string B = "this transition policy does not accept conflict resolution";
  const bool resolution = request.conflict_resolution.has_value();
  const bool preserve = std::holds_alternative<P::Preserve>(request.policy.value);
  // Shared rule of the targets that accept only Preserve and no conflict resolution. Open with
  // TakeDisk gives message A, and Open with Preserve plus a resolution gives message B.
  auto plain = [&](TransitionPlan plan) -> std::expected<TransitionPlan, std::string> {
    if (!preserve) return std::unexpected(A);
    if (resolution) return std::unexpected(B);
    return plan;
  };
  return std::visit(
      [&](const auto& t) -> std::expected<TransitionPlan, std::string> {
        using K = std::decay_t<decltype(t)>;
        if constexpr (std::is_same_v<K, T::Open>) {
          return plain(TransitionPlan{TransitionPlan::Open{t.path}});
        } else if constexpr (std::is_same_v<K, T::Create>) {
          if (const auto* r = std::get_if<P::ReplaceCurrentPath>(&request.policy.value)) {
            // The replacement must name the very path being created: creating "/a.md" under a
            // policy for "/b.md" is refused, while equal paths give a Create plan with its flag
            // set to true. Other policies go on to the plain rule.
            if (r->target != t.path) return std::unexpected(A);
            if (resolution) return std::unexpected(B);
            return TransitionPlan{TransitionPlan::Create{t.path, true}};
          }
          return plain(TransitionPlan{TransitionPlan::Create{t.path, false}});
        } else if constexpr (std::is_same_v<K, T::Reload>) {
          // An automatic reload must follow the disk and carry no resolution. Any other intent
          // goes on below, where TakeDisk and a resolution are both required.
          if (t.intent == ReloadIntent::Automatic) {
            if (!std::holds_alternative<P::FollowDisk>(request.policy.value)) return std::unexpected(A);
            if (resolution) return std::unexpected(B);
            return TransitionPlan{TransitionPlan::ReloadFollowDisk{}};
          }
          if (!std::holds_alternative<P::TakeDisk>(request.policy.value)) return std::unexpected(A);
          if (!resolution) return std::unexpected(std::string("chosen reload requires exact conflict resolution"));
          const ConflictResolution& r = *request.conflict_resolution;
          // Ties the resolution to the session the request expects, so with an expected session of
          // 4 a resolution made for session 5 is refused.
          if (request.expected_session != r.session || r.decision != "take-disk") {
            return std::unexpected(
                std::string("chosen reload resolution must match the expected session and take-disk"));
          }
          return TransitionPlan{TransitionPlan::ReloadTakeDisk{r.conflict, r.observed_hash}};
        } else if constexpr (std::is_same_v<K, T::Close>) {
          return plain(TransitionPlan{TransitionPlan::Depart{store::DepartureKind::Close}});
        } else if constexpr (std::is_same_v<K, T::ExitNormal>) {
          return plain(TransitionPlan{TransitionPlan::Depart{store::DepartureKind::Exit}});
        } else {
          // Takes each target kind not named above, so a newly added kind would be planned as a
          // restart unless it gets its own branch.
          return plain(TransitionPlan{TransitionPlan::Depart{store::DepartureKind::Restart}});
        }
      },
      request.target.value);
}

// Picks the error code for a backend failure text. Text that is not an rv error takes the stage's
// default, so plain text at Validate gives "invalid-target". An rv error without a code gives
// "write-failed" at any stage. "stale-document" becomes "stale-session" only when it has no
// detail; with a detail it keeps its own code, as other rv codes do.
std::string backend_failure_code(std::string_view text, TransitionStage stage) {
  const base::Error failure{std::string(text)};
  if (!failure.is_rv()) return std::string(stage_default_code(stage));
  if (failure.rv_code().empty()) return "write-failed";
  if (failure.has_code("stale-document") && failure.rv_detail().empty()) return "stale-session";
  return std::string(failure.rv_code());
}

// Moves a pending operation to Aborted and returns that outcome. Repeating an equal abort returns
// the stored outcome, while any other status, such as CommittedCore, gives an
// operation-id-conflict error and is left as it is.
std::expected<TransitionOutcome, V2CommandError> abort_operation(OperationCell& cell, store::DocState& state,
                                                                 TransitionStage stage, V2CommandError error) {
  std::optional<uint64_t> outgoing;
  {
    // Read in a block of its own, so the document state is unlocked before the cell's lock is
    // taken and the two are not held together. `outgoing` stays empty if there is no session or
    // its id is not valid.
    auto guard = state.lock();
    if (auto s = guard->session(); s && store::is_valid_session(*s)) outgoing = *s;
  }
  TransitionOutcome outcome{TransitionOutcome::Aborted{stage, outgoing, std::move(error.code), std::move(error.detail),
                                                       std::move(error.data)}};
  auto guard = cell.status.lock();
  if (std::holds_alternative<OperationStatus::Pending>(guard->value)) {
    client::set_operation_status(
        cell, std::move(guard),
        OperationStatus{OperationStatus::Aborted{std::make_shared<const TransitionOutcome>(outcome)}});
    return outcome;
  }
  if (const auto* aborted = std::get_if<OperationStatus::Aborted>(&guard->value)) {
    if (aborted->outcome && *aborted->outcome == outcome) return *aborted->outcome;
  }
  return std::unexpected(
      V2CommandError::with_detail("operation-id-conflict", "operation cannot move to Aborted from its current status"));
}

// Gives a repeated caller the same result as the first one. Pending and CommittedCore have no
// final result yet and end in the last error.
std::expected<TransitionOutcome, V2CommandError> operation_outcome_for_reply(const OperationStatus& status) {
  if (const auto* a = std::get_if<OperationStatus::Aborted>(&status.value)) return *a->outcome;
  if (const auto* c = std::get_if<OperationStatus::CommittedComplete>(&status.value)) return *c->outcome;
  if (std::holds_alternative<OperationStatus::Cancelled>(status.value)) {
    return std::unexpected(
        V2CommandError::with_detail("operation-id-conflict", "operation was cancelled before transition execution"));
  }
  return std::unexpected(V2CommandError::with_detail("operation-id-conflict",
                                                     "operation did not reach an acknowledgeable terminal status"));
}

void CommitFactsSink::deliver(TransitionCommit&& commit) {
  // Later deliveries are counted but change nothing, so the facts and the sealing flag stay those
  // of the first.
  if (++deliveries_ > 1) return;
  facts_.emplace(std::move(commit));
  // The commit has already happened, so an exception from sealing is only remembered, later to
  // become a warning, and the status below is still published.
  try {
    coordinator_.seal_post_commit_capabilities(*facts_);
    sealing_panicked_ = false;
  } catch (...) {
    sealing_panicked_ = true;
  }
  // Built before the cell's lock is taken, so readers of the status do not wait for the
  // serialization. It stays null without a successor snapshot.
  std::shared_ptr<const std::string> projection;
  if (facts_->preparation.successor_snapshot) {
    projection =
        std::make_shared<const std::string>(authoritative_snapshot_json(*facts_->preparation.successor_snapshot));
  }
  const std::optional<uint64_t> current = facts_->current_session();
  auto guard = cell_->status.lock();
  if (const auto* core = std::get_if<OperationStatus::CommittedCore>(&guard->value)) {
    // Projections are compared by content, not by pointer: two missing ones are equal, and a
    // missing one differs from a present one.
    const bool same_projection =
        (!core->projection && !projection) || (core->projection && projection && *core->projection == *projection);
    if (core->current == current && same_projection) return;
  }
  client::set_operation_status(*cell_, std::move(guard),
                               OperationStatus{OperationStatus::CommittedCore{current, std::move(projection)}});
}

// Runs one request from admission to reply. Once a cell is admitted for running, each normal path
// ends in abort_operation or complete, which store the terminal status that twins wait for.
std::expected<TransitionOutcome, V2CommandError> journal_transition(
    client::BootstrapClientRegistry& registry, LifecycleCoordinator& coordinator, store::DocState& state,
    const OperationCaller& caller, const TransitionRequest& request, const std::optional<std::string>& rescue_folder) {
  auto admitted = admit(registry, caller, request);
  if (!admitted) return std::unexpected(std::move(admitted.error()));
  if (admitted->kind == Admission::Answer) return operation_outcome_for_reply(*admitted->stored);
  if (admitted->kind == Admission::Twin) return wait_for_twin(*admitted->cell);

  OperationCell& cell = *admitted->cell;
  CommitFactsSink sink(coordinator, admitted->cell);
  // Declared outside the try block so that the handler can still see a lease the backend was
  // holding when it threw.
  HeldLease held;
  // Tells the handler which stage to name if there are no facts: Validate before the backend was
  // called, Commit afterwards.
  bool backend_entered = false;
  try {
    auto digest = normalize_recovery_payload(request.recovery_materials);
    if (!digest) return abort_operation(cell, state, TransitionStage::Validate, std::move(digest.error()));
    // Checked before the backend is called, so materials that do not match the digest in the
    // request never reach it.
    if (*digest != request.recovery_payload_digest) {
      return abort_operation(cell, state, TransitionStage::Validate,
                             V2CommandError::with_detail(
                                 "recovery-failed", "recovery payload digest does not match the normalized payload"));
    }
    auto plan = classify_transition(request);
    if (!plan) {
      return abort_operation(cell, state, TransitionStage::Validate,
                             V2CommandError::with_detail("invalid-target", std::move(plan.error())));
    }
    backend_entered = true;
    // The callback refers to the local sink, so the backend must not keep it after this function
    // returns.
    std::optional<BackendFailure> failure = coordinator.run_backend(
        state, *plan, request, rescue_folder, [&sink](TransitionCommit&& commit) { sink.deliver(std::move(commit)); },
        held);
    // The facts weigh more than the returned failure. Without facts, a failure aborts at its own
    // stage and a reported success is a broken contract; with facts, a failure goes on as a
    // warning.
    if (!sink.facts()) {
      if (failure) {
        return abort_operation(
            cell, state, failure->stage,
            V2CommandError::with_detail(backend_failure_code(failure->text, failure->stage), failure->text));
      }
      return abort_operation(cell, state, TransitionStage::Commit,
                             V2CommandError::with_detail("transition-backend-contract",
                                                         "backend returned success without delivering commit facts"));
    }
    std::vector<TransitionWarning> effects;
    // Caught here and not by the outer handler, which no longer has the backend's failure and
    // would drop that warning.
    try {
      effects = effect_warnings(coordinator.run_post_commit_effects(request.operation, *sink.facts()));
    } catch (...) {
      effects = {warning(client::kPostEffectDegraded, "post-commit effect planning or execution panicked")};
    }
    return complete(cell, committed_outcome(*sink.facts(), sink, failure, std::move(effects)));
  } catch (...) {
    const std::string text = ipc::panic_message(std::current_exception());
    // Released before the final status is stored, so a twin woken by that status does not find
    // this lease still held.
    if (held.lease) release_transition_lease(state, *held.lease);
    // Facts mean that the commit took place, so the operation can no longer be aborted and is
    // completed with a warning instead.
    if (sink.facts()) {
      try {
        return complete(cell, committed_outcome(*sink.facts(), sink, std::nullopt,
                                                {warning(client::kPostEffectDegraded,
                                                         "post-commit effect planning or execution panicked")}));
      } catch (...) {
        return std::unexpected(V2CommandError::with_detail("internal-panic", fmt::format("{}: {}", kCommand, text)));
      }
    }
    return abort_operation(cell, state, backend_entered ? TransitionStage::Commit : TransitionStage::Validate,
                           V2CommandError::with_detail("internal-panic", fmt::format("{}: {}", kCommand, text)));
  }
}

}  // namespace scrivlane::lifecycle
