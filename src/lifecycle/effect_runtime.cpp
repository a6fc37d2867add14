/*
 * Admits the effects of one operation, runs each attempt on its own thread and turns its outcome
 * into a result class. A record in the runtime holds an effect's identity, flags and capacity
 * share, while an attempt control under the same key holds its thread, channel and retry. A batch
 * first starts what capacity allows, then waits entry by entry, and both it and the drain finish
 * attempts through settle_effect_attempt. Where both are needed, the control map is locked before
 * the runtime, and neither lock is held while waiting on a channel.
 */
#include "lifecycle/effect_runtime.h"

#include <limits>
#include <thread>
#include <utility>

#include "lifecycle/transition_backend.h"

namespace scrivlane::lifecycle {

namespace {

using Clock = std::chrono::steady_clock;
using Records = std::map<EffectKey, EffectRecord>;

constexpr std::string_view kWorkerPrefix = "transition-effect-";

// The counters of a record's group and overall, for one change.
void count(EffectRuntime::Data& d, size_t group, size_t EffectCounters::*field, bool up) {
  // Group and overall counters change together, so the overall figures stay the sum of the groups.
  for (EffectCounters* c : {&d.groups[group], &d.overall}) {
    if (up) {
      ++(c->*field);
    } else if (c->*field > 0) {
      // Stops at zero: an unsigned counter that wrapped to its maximum would make the capacity
      // check refuse every later effect.
      --(c->*field);
    }
  }
}

void move_count(EffectRuntime::Data& d, size_t group, size_t EffectCounters::*from, size_t EffectCounters::*to) {
  count(d, group, from, false);
  count(d, group, to, true);
}

// Removes a record, decrementing records and background (background-owned and not stopped) or
// awaiting.
void remove_record(EffectRuntime::Data& d, Records::iterator it) {
  const EffectRecord& r = it->second;
  // The counters are changed before the erase because r refers into the map entry.
  count(d, r.owner_group, &EffectCounters::records, false);
  // A stopped record counts as awaiting even when the background owner has it, so the flag
  // background_owned alone would pick the wrong counter.
  count(d, r.owner_group, r.background_owned && !r.stopped ? &EffectCounters::background : &EffectCounters::awaiting,
        false);
  d.records.erase(it);
}

// Classifies an attempt that ended without completing: `stopped` for NotRun, else failed. Answers
// the class (NothingToReport when the record was not this attempt's, was stopped already or was
// reported) and whether a retryable record was just marked stopped.
struct Classified {
  EffectFailure result_class = EffectFailure::NothingToReport;
  bool just_stopped = false;
};
Classified classify_unfinished(EffectRuntime::Data& d, const EffectKey& key, uint64_t generation, bool stopped) {
  auto it = d.records.find(key);
  // Guards against acting twice: a record already retried under a higher generation, or already
  // marked stopped, is left untouched.
  if (it == d.records.end() || it->second.generation != generation || it->second.stopped) return {};
  EffectRecord& r = it->second;
  if (r.warning_only) {
    // Read before remove_record, which ends the life of r.
    const bool reported = r.reported;
    remove_record(d, it);
    if (reported) return {};
    return {stopped ? EffectFailure::Stopped : EffectFailure::AttemptFailed, false};
  }
  // A retryable record stays in the map and keeps its capacity, so no other effect can take its
  // place before the caller retries or abandons it. The caller must do one of the two while still
  // holding the runtime's lock.
  r.stopped = true;
  // A foreground record is in awaiting already. For a background one the counters go from awaiting
  // 0, background 1 to awaiting 1, background 0, and executing() stays 1.
  if (r.background_owned) move_count(d, r.owner_group, &EffectCounters::background, &EffectCounters::awaiting);
  return {EffectFailure::NothingToReport, true};
}

// A stopped retryable record that is not retried is removed: class 5, or nothing when reported.
EffectFailure abandon_stopped(EffectRuntime::Data& d, const EffectKey& key) {
  auto it = d.records.find(key);
  if (it == d.records.end() || !it->second.stopped) return EffectFailure::NothingToReport;
  const bool reported = it->second.reported;
  remove_record(d, it);
  return reported ? EffectFailure::NothingToReport : EffectFailure::Abandoned;
}

// First attempts and retries both start here, so a test can fail either one by its generation, 1
// or 2. Callers hold the map and runtime locks.
base::OsResult<SpawnedWorker> spawn_checked(const EffectCoordination& c, const EffectKey& key, uint64_t generation,
                                            EffectAttempt attempt) {
  if (c.runtime->spawn_failure_for_testing) {
    if (int code = c.runtime->spawn_failure_for_testing(key, generation); code != 0) return base::os_fail(code);
  }
  return spawn_effect_worker(c.runtime, key, generation, std::move(attempt));
}

// Hands a started attempt that its batch will not wait for to the background owner, as the
// deadline does; a record whose control is gone is removed.
void hand_off_unwaited(const EffectCoordination& c, const EffectWaitingEntry& w) {
  auto map = c.attempts->lock();
  auto rt = c.runtime->state().lock();
  auto control = map->find(w.key);
  auto record = rt->records.find(w.key);
  // Without a control the drain would never find this attempt, and its record would hold capacity
  // for good. The generation check spares a record that belongs to another attempt.
  if (control == map->end()) {
    if (record != rt->records.end() && record->second.generation == w.generation) remove_record(*rt, record);
    return;
  }
  // Set even when the record is missing or does not match, since the drain takes only
  // background-owned controls and the thread still has to be joined.
  control->second.background_owned = true;
  // A record already handed over is skipped, or its count would move from awaiting to background
  // twice.
  if (record == rt->records.end() || record->second.generation != control->second.generation ||
      record->second.background_owned) {
    return;
  }
  EffectRecord& r = record->second;
  r.background_owned = true;
  // The refused batch returns no results, so the later settlement has nobody to report to.
  r.reported = true;
  if (!r.stopped) move_count(*rt, r.owner_group, &EffectCounters::awaiting, &EffectCounters::background);
}

// The deadline of a waiting entry passed while its batch waited: the attempt is handed to the
// background owner, unless its control is gone or its foreground record no longer stands (gone,
// of another generation or already reported), which rejects the batch.
std::optional<EffectBatchRejection> hand_off_at_deadline(const EffectCoordination& c, const EffectWaitingEntry& w) {
  auto map = c.attempts->lock();
  auto control = map->find(w.key);
  if (control == map->end()) return EffectBatchRejection::MissingAttemptControl;
  auto rt = c.runtime->state().lock();
  auto record = rt->records.find(w.key);
  if (record == rt->records.end() || record->second.generation != w.generation || record->second.reported) {
    // The batch is about to be refused, but the thread is still running; the flag lets the drain
    // collect it.
    control->second.background_owned = true;
    return EffectBatchRejection::MissingForegroundSettlement;
  }
  EffectRecord& r = record->second;
  r.background_owned = true;
  // The batch reports DeadlineExceeded for this effect. The flag survives a retry, so whatever the
  // attempt or its retry ends in later is not reported a second time.
  r.reported = true;
  if (!r.stopped) move_count(*rt, r.owner_group, &EffectCounters::awaiting, &EffectCounters::background);
  control->second.background_owned = true;
  return std::nullopt;
}

}  // namespace

std::string_view effect_failure_message(EffectFailure failure) {
  switch (failure) {
    case EffectFailure::DeadlineExceeded:
      return "deadline exceeded; attempt handed to background owner";
    case EffectFailure::CapacityExhausted:
      return "effect owner capacity exhausted; effect was not started";
    case EffectFailure::NotAuthoritative:
      return "target or supersession generation is no longer authoritative";
    case EffectFailure::AttemptFailed:
      return "effect attempt failed";
    case EffectFailure::Stopped:
      return "effect attempt stopped without completion";
    case EffectFailure::Abandoned:
      return "retryable effect was abandoned after its attempt stopped";
    case EffectFailure::Completed:
    case EffectFailure::NothingToReport:
      return "";
  }
  return "";
}

std::string_view effect_batch_rejection_name(EffectBatchRejection rejection) {
  switch (rejection) {
    case EffectBatchRejection::MixedOperation:
      return "MixedOperation";
    case EffectBatchRejection::DuplicateEffectKey:
      return "DuplicateEffectKey";
    case EffectBatchRejection::EffectAlreadyOwned:
      return "EffectAlreadyOwned";
    case EffectBatchRejection::OwnerConflict:
      return "OwnerConflict";
    case EffectBatchRejection::MissingForegroundSettlement:
      return "MissingForegroundSettlement";
    case EffectBatchRejection::MissingAttemptControl:
      return "MissingAttemptControl";
  }
  return "";
}

size_t effect_owner_group(EffectKind kind) {
  switch (kind) {
    case EffectKind::JournalFlush:
      return 0;
    case EffectKind::WatcherBind:
    case EffectKind::WatcherUnbind:
      return 1;
    case EffectKind::ApiContextPublish:
      return 2;
    case EffectKind::AssetScopeGrant:
      return 3;
    case EffectKind::DiscussionTeardown:
      return 4;
    case EffectKind::OrphanInjectFlush:
      return 5;
  }
  // Reached only by a value outside the enumeration; it keeps the result a valid index into the
  // group arrays.
  return 0;
}

EffectRuntime::EffectRuntime() {
  auto d = state_.lock();
  // Positions are the indexes effect_owner_group returns. Index 1, for example, is shared by
  // WatcherBind and WatcherUnbind, so one of them blocks the other while it is unsettled.
  d->group_limits = {EffectLimits{4, 1}, EffectLimits{2, 1}, EffectLimits{2, 1},
                     EffectLimits{2, 1}, EffectLimits{4, 1}, EffectLimits{4, 1}};
  d->overall_limits = EffectLimits{16, 6};
}

RecordCheck effect_record_current(const EffectRuntime::Data& data, const EffectKey& key, uint64_t generation,
                                  const EffectTargetValue& target) {
  auto it = data.records.find(key);
  if (it == data.records.end()) return RecordCheck::NoRecord;
  const EffectRecord& r = it->second;
  // The order of the checks matters to settlement: TargetOrSessionDiffer is answered only for a
  // record that exists, has this generation and is not stopped.
  if (r.generation != generation) return RecordCheck::GenerationSuperseded;
  if (r.stopped) return RecordCheck::Stopped;
  if (r.target != target.target || r.session != target.session) return RecordCheck::TargetOrSessionDiffer;
  return RecordCheck::Current;
}

// The answer holds only for the moment of the check, as the lock is released on return; settlement
// therefore checks a completed attempt again. Must not be called with the runtime locked.
bool effect_still_admissible(const EffectAttemptContext& context, const EffectTargetValue& target) {
  if (!context.runtime) return false;
  auto d = context.runtime->state().lock();
  return effect_record_current(*d, context.key, context.generation, target) == RecordCheck::Current;
}

base::OsResult<SpawnedWorker> spawn_effect_worker(const std::shared_ptr<EffectRuntime>& runtime, const EffectKey& key,
                                                  uint64_t generation, EffectAttempt attempt) {
  auto [sender, receiver] = base::make_oneshot<EffectApplication>();
  // Held in shared cells so that the body, a copyable function, can move them out: the sender
  // then closes when the body ends, by return or by unwinding, whatever becomes of the function.
  auto sender_cell = std::make_shared<base::OneshotSender<EffectApplication>>(std::move(sender));
  auto attempt_cell = std::make_shared<EffectAttempt>(std::move(attempt));
  EffectAttemptContext context{key, generation, runtime};
  auto started = base::NamedThread::start(std::string(kWorkerPrefix) + std::string(effect_kind_name(key.kind)),
                                          [sender_cell, attempt_cell, context = std::move(context)] {
                                            // A local sender is destroyed when the body unwinds,
                                            // so if the call below throws, the receiver sees a
                                            // closed channel instead of waiting for its deadline.
                                            base::OneshotSender<EffectApplication> out = std::move(*sender_cell);
                                            EffectAttempt call = std::move(*attempt_cell);
                                            EffectApplication application = call(context);
                                            out.send(std::move(application));
                                          });
  // The attempt was moved into its cell, so after a failed start the caller no longer has it and
  // cannot try it again.
  if (!started) return std::unexpected(std::move(started.error()));
  return SpawnedWorker{std::make_shared<EffectReceiver>(std::move(receiver)), std::move(*started)};
}

EffectSettlement settle_effect_attempt(const EffectCoordination& c, const EffectKey& key, uint64_t generation,
                                       std::optional<EffectApplication> outcome) {
  auto map = c.attempts->lock();
  auto found = map->find(key);
  if (found == map->end()) return NothingToSettle{};
  // Moved out before the erase because the thread handle and the retry are still needed, and the
  // key must be free for the retry's own control.
  AttemptControl control = std::move(found->second);
  map->erase(found);
  // Callers settle only once the worker has sent or ended, so this waits just for the thread to
  // exit. It comes before the runtime is locked, because a worker inside effect_still_admissible
  // needs that lock to finish.
  if (control.worker.joinable()) control.worker.join();

  auto rt = c.runtime->state().lock();
  EffectRuntime::Data& d = *rt;
  Classified classified;
  if (outcome && std::holds_alternative<EffectApplication::Completed>(outcome->value)) {
    const auto& done = std::get<EffectApplication::Completed>(outcome->value);
    const RecordCheck check = effect_record_current(d, key, generation, done.target);
    if (check == RecordCheck::Current || check == RecordCheck::TargetOrSessionDiffer) {
      // Cannot miss: both accepted answers mean the record was found, and the runtime has stayed
      // locked since.
      auto it = d.records.find(key);
      const bool reported = it->second.reported;
      remove_record(d, it);
      if (!reported) {
        classified.result_class =
            check == RecordCheck::Current ? EffectFailure::Completed : EffectFailure::NotAuthoritative;
      }
    }
    // With any other answer the class is still NothingToReport, and a record that exists is left
    // in place.
    return SettledEffect{key, classified.result_class};
  }
  const bool stopped = outcome && std::holds_alternative<EffectApplication::NotRun>(outcome->value);
  classified = classify_unfinished(d, key, generation, stopped);
  // Ends here for a warning-only effect, now removed, and for a record that was not this attempt's
  // to settle. Past this point the record is retryable and marked stopped.
  if (!classified.just_stopped) return SettledEffect{key, classified.result_class};

  if (control.retry) {
    auto it = d.records.find(key);
    // The bound on the generation keeps the increment from wrapping to 0, which would break the
    // comparison with older attempts.
    if (it != d.records.end() && !it->second.warning_only && it->second.stopped &&
        it->second.generation < std::numeric_limits<uint64_t>::max()) {
      EffectRecord& r = it->second;
      const uint64_t next = r.generation + 1;
      // The record is made current before the thread starts, and the runtime stays locked until
      // the new control is in the map. A retry that asks effect_still_admissible at once waits for
      // the lock and then finds generation 2, not stopped.
      r.generation = next;
      r.stopped = false;
      if (r.background_owned) move_count(d, r.owner_group, &EffectCounters::awaiting, &EffectCounters::background);
      auto spawned = spawn_checked(c, key, next, std::move(control.retry));
      if (spawned) {
        AttemptControl retry_control;
        retry_control.generation = next;
        retry_control.receiver = spawned->receiver;
        retry_control.worker = std::move(spawned->worker);
        // The retry stays with the owner of the first attempt. Its control gets no retry of its
        // own, so a second failure goes to abandon_stopped.
        retry_control.background_owned = control.background_owned;
        map->insert_or_assign(key, std::move(retry_control));
        return EffectWaitingEntry{key, next, std::move(spawned->receiver), {}};
      }
      // Undoes the restart: the record is stopped again and a background count returns to
      // awaiting, which abandon_stopped needs in order to remove it.
      classify_unfinished(d, key, next, false);
    }
  }
  return SettledEffect{key, abandon_stopped(d, key)};
}

EffectBatchOutcome run_effect_batch(const EffectCoordination& c, const ipc::OperationId& operation, EffectPlan plan) {
  // Held until return, waits included, so two batches never interleave. The drain does not take it
  // and can free capacity while a batch waits.
  auto gate = c.batch_gate->lock();

  // Validation.
  std::vector<EffectKey> keys;
  keys.reserve(plan.size());
  for (const PlannedEffect& e : plan) {
    if (e.operation != operation) return std::unexpected(EffectBatchRejection::MixedOperation);
    // Client run and sequence are the same for the whole batch, so a duplicate key means the plan
    // has two effects of one kind.
    EffectKey key{operation.client_run, operation.sequence, e.kind};
    for (const EffectKey& k : keys) {
      if (k == key) return std::unexpected(EffectBatchRejection::DuplicateEffectKey);
    }
    keys.push_back(std::move(key));
  }
  {
    auto rt = c.runtime->state().lock();
    for (const EffectKey& k : keys) {
      // Validation changes nothing, so its refusals return directly, without handing anything
      // over.
      if (rt->records.contains(k)) return std::unexpected(EffectBatchRejection::EffectAlreadyOwned);
    }
  }

  std::vector<EffectResult> started_results;  // classes 1, 3 and 5 of the start
  std::vector<EffectResult> waited_results;
  std::vector<EffectWaitingEntry> waiting;
  // A refusal after some attempts started leaves none of them behind in the foreground: from the
  // entry being waited for on, each is handed to the background owner (or its record removed
  // when its control is gone already).
  auto refuse = [&](EffectBatchRejection rejection, size_t first_unwaited) -> EffectBatchOutcome {
    for (size_t i = first_unwaited; i < waiting.size(); ++i) hand_off_unwaited(c, waiting[i]);
    return std::unexpected(rejection);
  };
  // Parallel to waiting: both are appended together, and a retry replaces its entry in place, so
  // an index fits both.
  std::vector<EffectKind> waiting_kinds;

  // Start.
  for (size_t i = 0; i < plan.size(); ++i) {
    PlannedEffect& e = plan[i];
    const EffectKey& key = keys[i];
    const size_t group = effect_owner_group(e.kind);
    auto map = c.attempts->lock();
    auto rt = c.runtime->state().lock();
    EffectRuntime::Data& d = *rt;
    if (auto it = d.records.find(key); it != d.records.end()) {
      const EffectRecord& r = it->second;
      const bool same = r.target == e.target && r.session == e.session && r.warning_only == e.warning_only;
      // Both locks are released first because refuse takes them again for each entry it hands
      // over.
      rt.unlock();
      map.unlock();
      return refuse(same ? EffectBatchRejection::EffectAlreadyOwned : EffectBatchRejection::OwnerConflict, 0);
    }
    // Nothing is waited for until all starts are done, so effects of one plan compete. With
    // WatcherBind and WatcherUnbind in a plan, the first brings group 1 to one executing, and the
    // second meets 1 >= 1 and is refused.
    if (d.overall.records >= d.overall_limits.records || d.overall.executing() >= d.overall_limits.executing ||
        d.groups[group].records >= d.group_limits[group].records ||
        d.groups[group].executing() >= d.group_limits[group].executing) {
      started_results.push_back(EffectResult{operation, e.kind, EffectFailure::CapacityExhausted});
      continue;
    }
    count(d, group, &EffectCounters::records, true);
    count(d, group, &EffectCounters::awaiting, true);
    // Filled by position: generation 1, then background_owned, stopped and reported false.
    // Inserted before the spawn so that the worker finds its record once the locks are released.
    d.records.insert_or_assign(key, EffectRecord{e.target, e.session, 1, e.warning_only, false, false, false, group});
    auto spawned = spawn_checked(c, key, 1, std::move(e.attempt));
    if (!spawned) {
      // A first attempt whose thread cannot start is not retried: a warning-only effect ends as
      // AttemptFailed, a retryable one as Abandoned.
      Classified classified = classify_unfinished(d, key, 1, false);
      EffectFailure cls = classified.result_class;
      if (classified.just_stopped) cls = abandon_stopped(d, key);
      if (cls == EffectFailure::NothingToReport) {
        rt.unlock();
        map.unlock();
        return refuse(EffectBatchRejection::MissingForegroundSettlement, 0);
      }
      started_results.push_back(EffectResult{operation, e.kind, cls});
      continue;
    }
    // Counted from this attempt's own start and fixed as a point in time. Two effects of 2 s
    // started together hold the batch for about 2 s, not 4, although they are waited for in turn.
    const auto deadline = Clock::now() + std::min(e.deadline, c.max_attempt_deadline);
    AttemptControl control;
    control.generation = 1;
    control.receiver = spawned->receiver;
    control.worker = std::move(spawned->worker);
    control.retry = std::move(e.retry);
    map->insert_or_assign(key, std::move(control));
    waiting.push_back(EffectWaitingEntry{key, 1, std::move(spawned->receiver), deadline});
    waiting_kinds.push_back(e.kind);
  }
  plan.clear();  // callables never called go with the plan

  if (c.reject_after_spawns_for_testing) {
    if (auto rejection = c.reject_after_spawns_for_testing()) return refuse(*rejection, 0);
  }

  // Wait.
  for (size_t i = 0; i < waiting.size(); ++i) {
    EffectWaitingEntry& w = waiting[i];
    while (true) {
      auto received = w.receiver->recv_until(w.deadline);
      if (!received && received.error() == base::OneshotError::Timeout) {
        // Refuses from i, not i + 1, as this entry has no result yet; earlier ones are settled or
        // already handed over.
        if (auto rejection = hand_off_at_deadline(c, w)) return refuse(*rejection, i);
        waited_results.push_back(EffectResult{operation, waiting_kinds[i], EffectFailure::DeadlineExceeded});
        break;
      }
      std::optional<EffectApplication> outcome;
      // Left empty when the channel closed without a value, which settlement treats as a failed
      // attempt.
      if (received) outcome = std::move(*received);
      EffectSettlement settled = settle_effect_attempt(c, w.key, w.generation, std::move(outcome));
      if (std::holds_alternative<NothingToSettle>(settled)) {
        return refuse(EffectBatchRejection::MissingAttemptControl, i);
      }
      if (auto* retry = std::get_if<EffectWaitingEntry>(&settled)) {
        // The retry gets only the time that is left: if the first attempt fails after 1.5 s of a 2
        // s deadline, the retry has 0.5 s before it is handed over.
        const auto deadline = w.deadline;
        w = std::move(*retry);
        w.deadline = deadline;
        continue;
      }
      const SettledEffect& result = std::get<SettledEffect>(settled);
      if (result.result_class == EffectFailure::NothingToReport) {
        return refuse(EffectBatchRejection::MissingForegroundSettlement, i);
      }
      waited_results.push_back(EffectResult{operation, waiting_kinds[i], result.result_class});
      break;
    }
  }

  // Start results come first, so a plan A, B, C where only B is refused for capacity reports B, A,
  // C.
  std::vector<EffectResult> report = std::move(started_results);
  for (auto& r : waited_results) report.push_back(std::move(r));
  // Compared with keys because the plan has been cleared; each planned effect must have given
  // exactly one result.
  if (report.size() != keys.size()) return std::unexpected(EffectBatchRejection::MissingForegroundSettlement);
  return report;
}

EffectBatchOutcome run_transition_effects(LifecycleCoordinator& coordinator, const ipc::OperationId& operation,
                                          const TransitionCommit& commit) {
  EffectPlan plan = coordinator.planner->plan_post_commit_effects(operation, commit);
  return run_effect_batch(coordinator.effects, operation, std::move(plan));
}

size_t drain_background_attempts(const EffectCoordination& c) {
  struct Taken {
    EffectKey key;
    uint64_t generation;
    std::optional<EffectApplication> outcome;
  };
  // Collected first and settled after the map is unlocked: settle_effect_attempt locks the map
  // itself and erases from it, which would also upset the loop.
  std::vector<Taken> taken;
  {
    auto map = c.attempts->lock();
    for (auto& [key, control] : *map) {
      // Foreground attempts are left alone, since their batch is still receiving on the same
      // shared channel.
      if (!control.background_owned || !control.receiver) continue;
      auto received = control.receiver->try_recv();
      if (!received && received.error() == base::OneshotError::Timeout) continue;  // still running
      std::optional<EffectApplication> outcome;
      if (received) outcome = std::move(*received);
      taken.push_back(Taken{key, control.generation, std::move(outcome)});
    }
  }
  // A retry started here stays in the map, background-owned, for a later pass.
  for (Taken& t : taken) settle_effect_attempt(c, t.key, t.generation, std::move(t.outcome));
  return taken.size();
}

void lifecycle_effect_drain(EffectCoordination coordination,
                            std::shared_ptr<const std::atomic<bool>> stop_for_testing) {
  // The flag is read once per round, so a stop set during the sleep still lets one more pass run.
  // Without a flag the loop has no end.
  while (!stop_for_testing || !stop_for_testing->load()) {
    std::this_thread::sleep_for(kEffectDrainPeriod);
    try {
      drain_background_attempts(coordination);
    } catch (...) {
      // A pass that broke (out of memory) leaves its entries for the next one; the drain goes on.
    }
  }
}

}  // namespace scrivlane::lifecycle
