// The effect runtime: runs the plan of a committed transition without letting a slow or stuck
// effect hold up the reply or the next transition.
//
// Every attempt runs on a worker thread of its own ("transition-effect-{kind}"). The transition's
// thread (the foreground) waits for each effect only until its deadline (its planned deadline,
// at most the coordination's maximum of 2 s) and then hands the unfinished attempt to the
// background owner, the thread "lifecycle-effect-drain", which settles it when it ends. Capacity
// limits per owner group and overall keep stuck effects from piling up: while an earlier effect of
// a group is unsettled, a later one of the group is refused (class 1). A retryable effect whose
// attempt fails or stops is retried once, on a new worker thread, with generation 2.
//
// A batch that is refused after some of its attempts started hands each of them to the background
// owner as a deadline would, so that the drain settles them and their groups do not stay full; a
// record whose attempt control is already gone is removed, its counters decremented as settlement
// does.
//
// Locks and their order: the batch gate (the foreground only, for a whole batch), the
// attempt-control map, the runtime. The foreground waits on a completion channel holding neither
// of the last two; the adapter takes only the runtime's mutex (effect_still_admissible). All three
// mutexes are used even when poisoned.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string_view>
#include <variant>
#include <vector>

#include "base/named_thread.h"
#include "base/oneshot.h"
#include "base/poison_mutex.h"
#include "lifecycle/effect_planner.h"
#include "lifecycle/effect_types.h"

namespace scrivlane::lifecycle {

class LifecycleCoordinator;  // transition_backend.h

// The class an effect ends in, with the message the committed outcome shows for 0..5.
enum class EffectFailure : uint8_t {
  DeadlineExceeded = 0,   // "deadline exceeded; attempt handed to background owner"
  CapacityExhausted = 1,  // "effect owner capacity exhausted; effect was not started"
  NotAuthoritative = 2,   // "target or supersession generation is no longer authoritative"
  AttemptFailed = 3,      // "effect attempt failed"
  Stopped = 4,            // "effect attempt stopped without completion"
  Abandoned = 5,          // "retryable effect was abandoned after its attempt stopped"
  Completed = 6,          // no warning
  NothingToReport = 7,    // settlement only: nothing is reported
};

// The message of classes 0..5; empty for the others.
std::string_view effect_failure_message(EffectFailure failure);

// One planned effect's result in a batch report.
struct EffectResult {
  ipc::OperationId operation;
  EffectKind kind = EffectKind::JournalFlush;
  EffectFailure result_class = EffectFailure::Completed;
  friend bool operator==(const EffectResult&, const EffectResult&) = default;
};

// Why a whole batch was refused; its text is the variant name (effect_batch_rejection_name).
enum class EffectBatchRejection : uint8_t {
  MixedOperation,
  DuplicateEffectKey,
  EffectAlreadyOwned,
  OwnerConflict,
  MissingForegroundSettlement,
  MissingAttemptControl,
};
std::string_view effect_batch_rejection_name(EffectBatchRejection rejection);

// The report of a batch: one result per planned effect (capacity refusals and spawn failures
// first, in plan order, then the effects that ran, in plan order), or the batch's refusal.
using EffectBatchOutcome = std::expected<std::vector<EffectResult>, EffectBatchRejection>;

// The owner group (capacity class) of a kind: journal-flush 0, the watcher kinds 1,
// api-context-publish 2, asset-scope-grant 3, discussion-teardown 4, orphan-inject-flush 5.
inline constexpr size_t kEffectOwnerGroups = 6;
size_t effect_owner_group(EffectKind kind);

// An admitted effect.
struct EffectRecord {
  EffectTarget target;
  uint64_t session = 0;
  uint64_t generation = 1;
  bool warning_only = false;
  // The attempt was handed to the background owner.
  bool background_owned = false;
  // A retryable attempt ended without completing; cleared when its retry starts.
  bool stopped = false;
  // The foreground already reported a class (at the hand-off); later settlement reports nothing.
  bool reported = false;
  size_t owner_group = 0;
};

struct EffectLimits {
  size_t records = 0;
  size_t executing = 0;
};

// Every record counts either as awaiting (its attempt owned by the foreground, or stopped and
// waiting for the retry decision) or as background (owned by the background owner and running).
struct EffectCounters {
  size_t records = 0;
  size_t awaiting = 0;
  size_t background = 0;
  size_t executing() const { return awaiting + background; }
};

// What `effect_record_current` answers for an attempt and a target value.
enum class RecordCheck : uint8_t { Current, TargetOrSessionDiffer, NoRecord, GenerationSuperseded, Stopped };

class EffectRuntime {
 public:
  struct Data {
    std::map<EffectKey, EffectRecord> records;
    std::array<EffectLimits, kEffectOwnerGroups> group_limits;
    EffectLimits overall_limits;
    std::array<EffectCounters, kEffectOwnerGroups> groups;
    EffectCounters overall;
  };

  // No records, counters 0, limits (records, executing): group 0 (4, 1), 1 (2, 1), 2 (2, 1),
  // 3 (2, 1), 4 (4, 1), 5 (4, 1); overall (16, 6).
  EffectRuntime();

  base::PoisonMutex<Data>& state() { return state_; }

  // Tests only: when set, a worker for (key, generation) is not started and its spawn fails with
  // the errno value the function answers (0: start normally).
  std::function<int(const EffectKey&, uint64_t)> spawn_failure_for_testing;

 private:
  base::PoisonMutex<Data> state_;
};

// The record check, under the runtime's mutex (`data` is the locked state): no record; a record
// of another generation (superseded); a stopped record; a record kept for another target or
// session; else current.
RecordCheck effect_record_current(const EffectRuntime::Data& data, const EffectKey& key, uint64_t generation,
                                  const EffectTargetValue& target);

using EffectReceiver = base::OneshotReceiver<EffectApplication>;

// One running attempt, in the attempt-control map under its effect key.
struct AttemptControl {
  uint64_t generation = 1;
  // Shared with the foreground's waiting entry.
  std::shared_ptr<EffectReceiver> receiver;
  base::NamedThread worker;
  // Set at the hand-off; only background-owned entries are taken by the drain.
  bool background_owned = false;
  // The retry of the effect; empty for a warning-only effect and for an attempt that is the retry.
  EffectAttempt retry;
};

using AttemptControlMap = base::PoisonMutex<std::map<EffectKey, AttemptControl>>;

// What a foreground (or the drain) waits on: an attempt, its channel and its deadline.
struct EffectWaitingEntry {
  EffectKey key;
  uint64_t generation = 1;
  std::shared_ptr<EffectReceiver> receiver;
  std::chrono::steady_clock::time_point deadline;
};

// The runtime's parts of the lifecycle coordinator: shared handles, cheap to copy, every copy
// naming the same objects (the drain thread holds one).
struct EffectCoordination {
  std::shared_ptr<EffectRuntime> runtime = std::make_shared<EffectRuntime>();
  std::shared_ptr<AttemptControlMap> attempts = std::make_shared<AttemptControlMap>();
  // Serialises whole batches; guards no data.
  std::shared_ptr<base::PoisonMutex<>> batch_gate = std::make_shared<base::PoisonMutex<>>();
  // The longest a foreground waits for one attempt.
  std::chrono::nanoseconds max_attempt_deadline = std::chrono::seconds(2);
  // Tests only: asked once a batch has started its attempts and before it waits; a rejection it
  // answers refuses the batch there.
  std::function<std::optional<EffectBatchRejection>()> reject_after_spawns_for_testing;
};

// A new worker thread "transition-effect-{kind name}" that calls `attempt` with the attempt
// context (key, generation, runtime) and sends its application on a new completion channel; an
// attempt that throws sends nothing (the channel reports the worker ended). The system's refusal
// when the thread cannot be created.
struct SpawnedWorker {
  std::shared_ptr<EffectReceiver> receiver;
  base::NamedThread worker;
};
base::OsResult<SpawnedWorker> spawn_effect_worker(const std::shared_ptr<EffectRuntime>& runtime, const EffectKey& key,
                                                  uint64_t generation, EffectAttempt attempt);

// The result of settling an attempt.
struct NothingToSettle {
  friend bool operator==(const NothingToSettle&, const NothingToSettle&) = default;
};
struct SettledEffect {
  EffectKey key;
  EffectFailure result_class = EffectFailure::NothingToReport;  // NothingToReport: report nothing
};
// The retry's waiting entry (its deadline is the caller's to set).
using EffectSettlement = std::variant<NothingToSettle, SettledEffect, EffectWaitingEntry>;

// Settles the attempt (key, generation) with the outcome received (none: the worker ended without
// sending). Removes the key's AttemptControl (nothing to settle without one) and joins its worker,
// then classifies under the runtime's mutex:
//  - Completed: class 6 when the record is current, 2 when only the target or session differ (the
//    record is removed either way); nothing to report when there is no record, it was superseded
//    or stopped, or it was already reported.
//  - Failed or none: failed; NotRun: stopped. A warning-only record is removed with class 3
//    (failed) or 4 (stopped); a retryable one is marked stopped and retried once when the removed
//    control held the retry (the retry's waiting entry is returned); if not retried, or its spawn
//    fails, it is removed with class 5. A reported record reports nothing.
// Takes the attempt-control map, then the runtime; hold neither.
EffectSettlement settle_effect_attempt(const EffectCoordination& coordination, const EffectKey& key,
                                       uint64_t generation, std::optional<EffectApplication> outcome);

// Runs a plan as one batch, on the transition's thread: validation, admission, the workers, the
// waits, the hand-offs and the settlements, as described above.
EffectBatchOutcome run_effect_batch(const EffectCoordination& coordination, const ipc::OperationId& operation,
                                    EffectPlan plan);

// Plans the commit's effects with the coordinator's planner and runs them (run_effect_batch).
EffectBatchOutcome run_transition_effects(LifecycleCoordinator& coordinator, const ipc::OperationId& operation,
                                          const TransitionCommit& commit);

// One pass of the drain: settles every background-owned attempt whose worker has sent or ended,
// reporting nothing (a retry started here stays background-owned for a later pass). Answers the
// number of attempts settled.
size_t drain_background_attempts(const EffectCoordination& coordination);

// The body of the thread "lifecycle-effect-drain": every 250 ms, one pass of the drain, for the
// life of the application. Returns only when `stop_for_testing` is given and becomes true.
void lifecycle_effect_drain(EffectCoordination coordination,
                            std::shared_ptr<const std::atomic<bool>> stop_for_testing = nullptr);

// How often the drain looks.
inline constexpr std::chrono::milliseconds kEffectDrainPeriod{250};

}  // namespace scrivlane::lifecycle
