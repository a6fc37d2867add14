/*
 * Runs whole effect batches through run_effect_batch and checks the reported result classes, the
 * runtime's records and counters, and what the attempts noted on their worker threads. The fixture
 * owns one EffectCoordination that the test thread, the workers and the drain all act on, and
 * scripted attempts write into Seen and can be parked on a Latch. A test that parks an attempt
 * past its deadline sees it handed to the background; opening the latch and then draining settles
 * it and removes its record. The record check is also tested alone, and the planner with the
 * runtime through a counting adapter.
 */
#include "lifecycle/effect_runtime.h"

#include <pthread.h>

#include <cerrno>
#include <future>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "lifecycle/transition_backend.h"

namespace scrivlane::lifecycle {
namespace {

using std::chrono::milliseconds;
using F = EffectFailure;
using K = EffectKind;
using Clock = std::chrono::steady_clock;

// The run half of the operation ids built by op(); the EffectKeys the tests look up by hand must
// carry the same string, or the lookup finds no record.
const std::string kRun = "1:01J00000000000000000000000";
ipc::OperationId op(uint64_t sequence) { return {kRun, sequence}; }

// Opened once by the test; an attempt waiting on it blocks until then.
class Latch {
 public:
  void open() {
    // A promise throws when its value is set twice, and a latch is opened twice whenever a test
    // opens it and the fixture's destructor then opens them all.
    std::call_once(once_, [&] { promise_.set_value(); });
  }
  void wait() const { future_.wait(); }

 private:
  std::once_flag once_;
  // Must stay declared before future_, whose initialiser calls get_future() on it.
  std::promise<void> promise_;
  std::shared_future<void> future_ = promise_.get_future().share();
};

// What the attempts saw, written from their worker threads.
struct Seen {
  // Guards the vectors below. note() appends to all of them under one lock, so index i describes
  // the same call in each.
  std::mutex mu;
  std::vector<std::pair<K, uint64_t>> calls;  // kind and generation
  std::vector<std::string> names;
  std::vector<std::string> kernel_names;
  std::vector<std::thread::id> threads;

  void note(const EffectAttemptContext& context) {
    // Linux keeps 15 characters of a thread name plus the terminator, so this buffer holds the
    // whole kernel name, while base::current_thread_name() gives the full one.
    char kernel[16] = {};
    pthread_getname_np(pthread_self(), kernel, sizeof kernel);
    std::lock_guard lock(mu);
    calls.emplace_back(context.key.kind, context.generation);
    names.push_back(base::current_thread_name());
    kernel_names.emplace_back(kernel);
    threads.push_back(std::this_thread::get_id());
  }
  size_t count() {
    std::lock_guard lock(mu);
    return calls.size();
  }
};

// The attempts of these batches are waited for until they answer (deadlines of an hour), except
// where a test gives a deadline: no result depends on how fast the machine is.
constexpr std::chrono::hours kUnhurried{1};

class EffectRuntimeTest : public ::testing::Test {
 protected:
  // The smaller of this cap and an effect's own deadline applies. Both are an hour by default, so
  // a test that wants a handoff lowers the cap, for instance to 20 ms.
  EffectRuntimeTest() { c.max_attempt_deadline = kUnhurried; }
  // Attempts capture the fixture and raw latch pointers, so a worker still running after this
  // destructor would use freed memory. The latches have to open first: a parked attempt never
  // ends, and the drain cannot settle it.
  ~EffectRuntimeTest() override {
    // Every attempt still running is let go and settled, so that no worker outlives the test.
    for (auto& latch : latches_) latch->open();
    // Bounded at 2000 passes of 5 ms, about ten seconds, so an attempt that never settles fails
    // the expectation below instead of hanging the run.
    for (int i = 0; i < 2000 && !c.attempts->lock()->empty(); ++i) {
      drain_background_attempts(c);
      std::this_thread::sleep_for(milliseconds(5));
    }
    EXPECT_TRUE(c.attempts->lock()->empty());
  }

  // Each latch has its own allocation, so references and pointers handed out earlier stay valid
  // when the vector grows.
  Latch& latch() { return *latches_.emplace_back(std::make_unique<Latch>()); }

  // The target value the planner would give an effect of `kind` for session 4 of "/b/A.md".
  static EffectTargetValue target_of(K kind) {
    // These three kinds are kept under a path target and the others under a session target. A
    // journal-flush gets Path("/b/A.md") with session 4, a watcher-bind gets Session(4) with 4. A
    // completion for a different value is reported as NotAuthoritative.
    if (kind == K::JournalFlush || kind == K::ApiContextPublish || kind == K::AssetScopeGrant) {
      return EffectTargetValue::of_path("/b/A.md", 4);
    }
    return EffectTargetValue::of_session(4);
  }

  // An attempt that notes its call, waits on `gate` when given, then answers `answer` (or throws
  // when `throws`).
  EffectAttempt attempt(std::optional<EffectApplication> answer, Latch* gate = nullptr, bool throws = false) {
    return [this, answer, gate, throws](const EffectAttemptContext& context) -> EffectApplication {
      // Noted before the gate and before the throw, so attempts that are stuck or that throw are
      // counted too.
      seen.note(context);
      if (gate) gate->wait();
      if (throws) throw std::runtime_error("attempt broke");
      // Without a scripted answer the attempt completes for the value that effect() planned, which
      // is what makes the result Completed.
      return answer ? *answer : EffectApplication::completed(target_of(context.key.kind));
    };
  }

  static PlannedEffect effect(uint64_t sequence, K kind, EffectAttempt first, EffectAttempt retry = {},
                              std::chrono::nanoseconds deadline = kUnhurried) {
    // Target and session come from the same helper as the default answer, so the record and the
    // completion agree.
    const EffectTargetValue tv = target_of(kind);
    PlannedEffect e;
    e.operation = op(sequence);
    e.kind = kind;
    e.target = tv.target;
    e.session = tv.session;
    e.warning_only = kind == K::JournalFlush;
    e.deadline = deadline;
    e.attempt = std::move(first);
    // A journal-flush is warning-only and gets no retry, even when the caller passes one;
    // table-driven tests can therefore pass a retry for each kind alike.
    if (!e.warning_only) e.retry = std::move(retry);
    return e;
  }

  // The sequence must match the one given to effect() for the plan, otherwise the batch is refused
  // as MixedOperation.
  EffectBatchOutcome run(uint64_t sequence, std::vector<PlannedEffect> plan) {
    return run_effect_batch(c, op(sequence), std::move(plan));
  }

  // A refused batch gives an empty list, so comparing it with expected classes fails the test
  // instead of reading a value that is not there.
  std::vector<std::pair<K, F>> classes(const EffectBatchOutcome& out) {
    std::vector<std::pair<K, F>> v;
    if (out) {
      for (const auto& r : *out) v.emplace_back(r.kind, r.result_class);
    }
    return v;
  }

  // These three copy their value out under the state lock, which is held only for the one
  // statement.
  EffectCounters overall() { return c.runtime->state().lock()->overall; }
  // The index is a capacity group, not an EffectKind: WatcherBind and WatcherUnbind share group 1,
  // so the tests read group 3 for AssetScopeGrant (kind 4) and group 4 for DiscussionTeardown
  // (kind 5).
  EffectCounters group(size_t g) { return c.runtime->state().lock()->groups[g]; }
  size_t records() { return c.runtime->state().lock()->records.size(); }

  // Drains until `n` attempts were settled (the workers end soon after their latch opens).
  void drain_until_settled(size_t n) {
    // Adds up over passes, because one pass settles only the attempts that have already ended.
    size_t settled = 0;
    for (int i = 0; i < 2000 && settled < n; ++i) {
      settled += drain_background_attempts(c);
      if (settled < n) std::this_thread::sleep_for(milliseconds(5));
    }
    // The total must be exact: a pass that settles more than expected fails as well. A failed
    // ASSERT leaves only this helper, and the calling test goes on.
    ASSERT_EQ(settled, n);
  }

  EffectCoordination c;
  Seen seen;

 private:
  std::vector<std::unique_ptr<Latch>> latches_;
};

TEST_F(EffectRuntimeTest, EveryEffectCompletesOnAWorkerOfItsOwnNamedAfterItsKind) {
  std::vector<PlannedEffect> plan;
  // WatcherUnbind is left out because it shares a group with WatcherBind, and one running attempt
  // fills that group.
  for (K k : {K::JournalFlush, K::WatcherBind, K::ApiContextPublish, K::AssetScopeGrant, K::DiscussionTeardown,
              K::OrphanInjectFlush}) {
    plan.push_back(effect(1, k, attempt(std::nullopt), attempt(std::nullopt)));
  }
  auto out = run(1, std::move(plan));
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(classes(out), (std::vector<std::pair<K, F>>{{K::JournalFlush, F::Completed},
                                                        {K::WatcherBind, F::Completed},
                                                        {K::ApiContextPublish, F::Completed},
                                                        {K::AssetScopeGrant, F::Completed},
                                                        {K::DiscussionTeardown, F::Completed},
                                                        {K::OrphanInjectFlush, F::Completed}}));
  EXPECT_EQ((*out)[0].operation, op(1));
  EXPECT_EQ(records(), 0u);
  EXPECT_EQ(overall().executing(), 0u);
  // Read without the mutex: six completions were reported, and each attempt notes itself before it
  // answers, so no worker writes here any more.
  std::vector<std::string> names = seen.names;
  // The workers note themselves in whatever order they get to run, so the names are sorted before
  // the comparison.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names,
            (std::vector<std::string>{"transition-effect-api-context-publish", "transition-effect-asset-scope-grant",
                                      "transition-effect-discussion-teardown", "transition-effect-journal-flush",
                                      "transition-effect-orphan-inject-flush", "transition-effect-watcher-bind"}));
  // The first 15 characters of each worker's name, which are the same for every kind.
  for (const auto& k : seen.kernel_names) EXPECT_EQ(k, "transition-effe");
  for (const auto& t : seen.threads) EXPECT_NE(t, std::this_thread::get_id());
}

TEST_F(EffectRuntimeTest, AnEmptyPlanReportsNothing) {
  auto out = run(1, {});
  ASSERT_TRUE(out.has_value());
  EXPECT_TRUE(out->empty());
}

TEST_F(EffectRuntimeTest, BatchesThatAreRefusedWhole) {
  std::vector<PlannedEffect> twice;
  // Same operation and same kind give the same EffectKey, and a batch may hold each key only once.
  twice.push_back(effect(1, K::WatcherBind, attempt(std::nullopt)));
  twice.push_back(effect(1, K::WatcherBind, attempt(std::nullopt)));
  EXPECT_EQ(run(1, std::move(twice)), std::unexpected(EffectBatchRejection::DuplicateEffectKey));
  std::vector<PlannedEffect> mixed;
  mixed.push_back(effect(1, K::JournalFlush, attempt(std::nullopt)));
  // Carries operation 2 inside a batch run for operation 1.
  mixed.push_back(effect(2, K::WatcherBind, attempt(std::nullopt)));
  EXPECT_EQ(run(1, std::move(mixed)), std::unexpected(EffectBatchRejection::MixedOperation));
  EXPECT_EQ(seen.count(), 0u);  // nothing started
  EXPECT_EQ(effect_batch_rejection_name(EffectBatchRejection::DuplicateEffectKey), "DuplicateEffectKey");
}

// The stuck watcher-bind: handed to the background at its 1 s deadline, its group full until the
// drain settled it, nothing reported afterwards.
TEST_F(EffectRuntimeTest, AStuckAttemptIsHandedToTheBackgroundAndItsGroupStaysFullUntilDrained) {
  Latch& stuck = latch();
  // Above the 1 s planned deadline of a watcher-bind, so the planned deadline decides and not the
  // cap.
  c.max_attempt_deadline = std::chrono::seconds(2);
  std::vector<PlannedEffect> plan;
  plan.push_back(effect(1, K::WatcherBind, attempt(std::nullopt, &stuck), attempt(std::nullopt),
                        planned_effect_deadline(K::WatcherBind)));
  const auto started = Clock::now();
  auto out = run(1, std::move(plan));
  // Only a lower bound is checked; an upper one would depend on the speed of the machine.
  EXPECT_GE(Clock::now() - started, milliseconds(1000));
  EXPECT_EQ(classes(out), (std::vector<std::pair<K, F>>{{K::WatcherBind, F::DeadlineExceeded}}));
  c.max_attempt_deadline = kUnhurried;
  {
    // The block ends the state lock before the next run, which has to take it itself.
    auto d = c.runtime->state().lock();
    const EffectRecord& r = d->records.at({kRun, 1, K::WatcherBind});
    EXPECT_TRUE(r.background_owned);
    EXPECT_TRUE(r.reported);
    // The handoff moves the attempt from awaiting to background. It still counts as executing,
    // which is why the group stays full.
    EXPECT_EQ(d->groups[1].background, 1u);
    EXPECT_EQ(d->groups[1].awaiting, 0u);
  }
  EXPECT_TRUE(c.attempts->lock()->at({kRun, 1, K::WatcherBind}).background_owned);
  // The next transition's watcher effect is refused and not started; the capacity refusal comes
  // first in the report.
  std::vector<PlannedEffect> next;
  next.push_back(effect(2, K::JournalFlush, attempt(std::nullopt)));
  next.push_back(effect(2, K::WatcherUnbind, attempt(std::nullopt), attempt(std::nullopt)));
  EXPECT_EQ(classes(run(2, std::move(next))),
            (std::vector<std::pair<K, F>>{{K::WatcherUnbind, F::CapacityExhausted}, {K::JournalFlush, F::Completed}}));
  EXPECT_EQ(drain_background_attempts(c), 0u);  // still running: stays
  // The stuck watcher-bind and the journal-flush of operation 2; the refused watcher-unbind never
  // reached its attempt.
  EXPECT_EQ(seen.count(), 2u);

  // Once the stuck attempt ends, one pass of the drain settles it and the group admits again.
  stuck.open();
  drain_until_settled(1);
  EXPECT_EQ(records(), 0u);
  EXPECT_EQ(overall().executing(), 0u);
  std::vector<PlannedEffect> after;
  after.push_back(effect(3, K::WatcherUnbind, attempt(std::nullopt), attempt(std::nullopt)));
  EXPECT_EQ(classes(run(3, std::move(after))), (std::vector<std::pair<K, F>>{{K::WatcherUnbind, F::Completed}}));
}

// The drain thread itself settles what the foreground handed it; the failed attempt's retry runs
// on a worker of its own, not on the drain thread, and is settled by a later pass.
TEST_F(EffectRuntimeTest, TheDrainThreadSettlesAHandedOffAttempt) {
  c.max_attempt_deadline = milliseconds(20);
  Latch& stuck = latch();
  std::vector<PlannedEffect> plan;
  // The attempt fails only after the latch opens, long after the foreground has reported the
  // deadline, so its retry is started from the background side.
  plan.push_back(effect(1, K::DiscussionTeardown, attempt(EffectApplication::failed(), &stuck), attempt(std::nullopt)));
  EXPECT_EQ(classes(run(1, std::move(plan))),
            (std::vector<std::pair<K, F>>{{K::DiscussionTeardown, F::DeadlineExceeded}}));
  auto stop = std::make_shared<std::atomic<bool>>(false);
  // The thread works on a copy of the coordination, and the test relies on that copy reaching the
  // same records and attempts as c.
  auto drain = base::NamedThread::start("lifecycle-effect-drain",
                                        [effects = c, stop] { lifecycle_effect_drain(effects, stop); });
  ASSERT_TRUE(drain.has_value());
  // Opened only once the drain thread runs, and the test makes no drain call of its own before the
  // checks, so that thread has to do the settling.
  stuck.open();
  // The record outlives the first attempt and goes only when generation 2 is settled, so an empty
  // map means the retry has ended too.
  for (int i = 0; i < 2000 && records() != 0; ++i) std::this_thread::sleep_for(milliseconds(5));
  EXPECT_EQ(records(), 0u);
  EXPECT_TRUE(c.attempts->lock()->empty());
  EXPECT_EQ(group(4).executing(), 0u);
  // The loop ends only on this flag, so it must be set before the join.
  stop->store(true);
  drain->join();
  std::lock_guard lock(seen.mu);
  EXPECT_EQ(seen.calls, (std::vector<std::pair<K, uint64_t>>{{K::DiscussionTeardown, 1}, {K::DiscussionTeardown, 2}}));
  // Index 1 is the retry. Had it run on the drain thread, the name would be
  // "lifecycle-effect-drain".
  EXPECT_EQ(seen.names[1], "transition-effect-discussion-teardown");
}

TEST_F(EffectRuntimeTest, FailuresRetriesAndStops) {
  using A = EffectApplication;
  struct Case {
    const char* name;
    K kind;
    std::optional<A> first, retry;  // none: completes
    F want;
    std::vector<uint64_t> generations;
  };
  // Each row traces one path. In "a retry that fails too", generation 1 fails, generation 2 is
  // started and fails, and the result is Abandoned with generations {1, 2}. A journal-flush has no
  // retry, so its first answer decides: failed gives AttemptFailed, not run gives Stopped. The
  // last two rows complete for session 7 or for no document while the plan was for session 4,
  // which gives NotAuthoritative without a retry.
  const Case cases[] = {
      {"a failed journal-flush is not retried", K::JournalFlush, A::failed(), std::nullopt, F::AttemptFailed, {1}},
      {"a journal-flush that did not run", K::JournalFlush, A::not_run(), std::nullopt, F::Stopped, {1}},
      {"a retry that completes", K::OrphanInjectFlush, A::failed(), std::nullopt, F::Completed, {1, 2}},
      {"a retry that fails too", K::OrphanInjectFlush, A::failed(), A::failed(), F::Abandoned, {1, 2}},
      {"a stopped attempt retried", K::ApiContextPublish, A::not_run(), std::nullopt, F::Completed, {1, 2}},
      {"a retry that stops too", K::WatcherBind, A::not_run(), A::not_run(), F::Abandoned, {1, 2}},
      {"completed for the document now open",
       K::WatcherBind,
       A::completed(EffectTargetValue::of_session(7)),
       std::nullopt,
       F::NotAuthoritative,
       {1}},
      {"completed with no document open",
       K::AssetScopeGrant,
       A::completed(EffectTargetValue::none()),
       std::nullopt,
       F::NotAuthoritative,
       {1}},
  };
  uint64_t sequence = 0;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // A new operation for each row keeps the keys apart.
    ++sequence;
    // Seen collects over all rows, so this marks where the calls of the current row begin.
    const size_t before = seen.count();
    std::vector<PlannedEffect> plan;
    plan.push_back(effect(sequence, k.kind, attempt(k.first), attempt(k.retry)));
    EXPECT_EQ(classes(run(sequence, std::move(plan))), (std::vector<std::pair<K, F>>{{k.kind, k.want}}));
    std::vector<uint64_t> generations;
    {
      std::lock_guard lock(seen.mu);
      for (size_t i = before; i < seen.calls.size(); ++i) generations.push_back(seen.calls[i].second);
      // A retry runs on a worker of its own, never on the foreground.
      if (generations.size() == 2) {
        EXPECT_EQ(seen.names[before + 1], "transition-effect-" + std::string(effect_kind_name(k.kind)));
        EXPECT_NE(seen.threads[before + 1], std::this_thread::get_id());
      }
    }
    EXPECT_EQ(generations, k.generations);
    // No drain ran here, so the foreground itself settled the first attempt and its retry.
    EXPECT_EQ(records(), 0u);
    EXPECT_EQ(overall().records, 0u);
    EXPECT_EQ(overall().executing(), 0u);
  }
}

// An attempt that throws sends nothing: the worker's end is the attempt's failure, and the
// process goes on.
TEST_F(EffectRuntimeTest, AnAttemptThatThrowsIsAFailureWithoutAnOutcome) {
  std::vector<PlannedEffect> plan;
  plan.push_back(effect(1, K::JournalFlush, attempt(std::nullopt, nullptr, true)));
  plan.push_back(effect(1, K::WatcherBind, attempt(std::nullopt, nullptr, true), attempt(std::nullopt)));
  plan.push_back(
      effect(1, K::OrphanInjectFlush, attempt(std::nullopt, nullptr, true), attempt(std::nullopt, nullptr, true)));
  EXPECT_EQ(classes(run(1, std::move(plan))), (std::vector<std::pair<K, F>>{{K::JournalFlush, F::AttemptFailed},
                                                                            {K::WatcherBind, F::Completed},
                                                                            {K::OrphanInjectFlush, F::Abandoned}}));
  EXPECT_EQ(seen.count(), 5u);  // one retry each for the retryable two
  EXPECT_EQ(records(), 0u);
}

TEST_F(EffectRuntimeTest, AWorkerThatCannotBeStartedEndsWithoutRetry) {
  // The hook stands in for thread creation: 0 lets the worker start, an errno value makes the
  // start fail.
  c.runtime->spawn_failure_for_testing = [](const EffectKey& key, uint64_t) {
    return key.kind == K::AssetScopeGrant ? 0 : EAGAIN;
  };
  std::vector<PlannedEffect> plan;
  plan.push_back(effect(1, K::JournalFlush, attempt(std::nullopt)));
  plan.push_back(effect(1, K::AssetScopeGrant, attempt(std::nullopt), attempt(std::nullopt)));
  plan.push_back(effect(1, K::OrphanInjectFlush, attempt(std::nullopt), attempt(std::nullopt)));
  // The two failed starts are reported ahead of the effect that ran, although the
  // orphan-inject-flush was planned last. Without a worker the warning-only effect ends as
  // AttemptFailed and the retryable one as Abandoned, with no second try.
  EXPECT_EQ(classes(run(1, std::move(plan))), (std::vector<std::pair<K, F>>{{K::JournalFlush, F::AttemptFailed},
                                                                            {K::OrphanInjectFlush, F::Abandoned},
                                                                            {K::AssetScopeGrant, F::Completed}}));
  EXPECT_EQ(seen.count(), 1u);
  EXPECT_EQ(records(), 0u);
  EXPECT_EQ(overall().executing(), 0u);

  // A retry whose worker cannot be started: abandoned.
  c.runtime->spawn_failure_for_testing = [](const EffectKey&, uint64_t generation) {
    return generation == 2 ? EAGAIN : 0;
  };
  std::vector<PlannedEffect> again;
  again.push_back(effect(2, K::OrphanInjectFlush, attempt(EffectApplication::failed()), attempt(std::nullopt)));
  EXPECT_EQ(classes(run(2, std::move(again))), (std::vector<std::pair<K, F>>{{K::OrphanInjectFlush, F::Abandoned}}));
  // One call from the batch above and generation 1 of this one.
  EXPECT_EQ(seen.count(), 2u);
  EXPECT_EQ(records(), 0u);
}

// Once the retry started, the first attempt is no longer admissible and its late completion
// reports nothing.
TEST_F(EffectRuntimeTest, ARetrySupersedesTheFirstAttempt) {
  // Carries the first attempt's context to the retry. Both lambdas hold references to locals, so
  // the batch must end before this function does; the hour-long deadline makes run() wait for
  // them.
  std::promise<EffectAttemptContext> first_context;
  EffectAttempt first = [&](const EffectAttemptContext& context) {
    first_context.set_value(context);
    return EffectApplication::failed();
  };
  // These start at the opposite of what is expected, so a retry that never ran fails the checks.
  bool first_admissible = true, own_admissible = false;
  RecordCheck late = RecordCheck::Current;
  EffectAttempt retry = [&](const EffectAttemptContext& context) {
    // Does not wait for long: the retry is started only after the first attempt has answered, and
    // by then the promise is set.
    const EffectAttemptContext gen1 = first_context.get_future().get();
    const EffectTargetValue tv = target_of(context.key.kind);
    // Same key and target as the second call, so only the generation can make the answers differ.
    // Both calls take the runtime's mutex themselves, so it must not be held here.
    first_admissible = effect_still_admissible(gen1, tv);
    own_admissible = effect_still_admissible(context, tv);
    // The check that a late completion of generation 1 would meet, with the reason spelled out.
    late = effect_record_current(*context.runtime->state().lock(), gen1.key, gen1.generation, tv);
    return EffectApplication::completed(tv);
  };
  std::vector<PlannedEffect> plan;
  plan.push_back(effect(1, K::OrphanInjectFlush, first, retry));
  EXPECT_EQ(classes(run(1, std::move(plan))), (std::vector<std::pair<K, F>>{{K::OrphanInjectFlush, F::Completed}}));
  EXPECT_FALSE(first_admissible);
  EXPECT_TRUE(own_admissible);
  EXPECT_EQ(late, RecordCheck::GenerationSuperseded);
}

TEST(EffectRecordCheckTest, WhatTheCheckAnswers) {
  EffectRuntime runtime;
  // Held to the end of the test; effect_record_current works on the locked data and takes no lock
  // of its own.
  auto d = runtime.state().lock();
  const EffectKey key{kRun, 1, K::WatcherBind};
  const EffectTargetValue tv = EffectTargetValue::of_session(4);
  EXPECT_EQ(effect_record_current(*d, key, 1, tv), RecordCheck::NoRecord);
  // Kept for session 4 at generation 2 and not stopped; each check below changes one aspect of the
  // question.
  d->records[key] = EffectRecord{tv.target, 4, 2, false, false, false, false, 1};
  EXPECT_EQ(effect_record_current(*d, key, 2, tv), RecordCheck::Current);
  EXPECT_EQ(effect_record_current(*d, key, 1, tv), RecordCheck::GenerationSuperseded);
  EXPECT_EQ(effect_record_current(*d, key, 2, EffectTargetValue::of_session(5)), RecordCheck::TargetOrSessionDiffer);
  // The target is right but the session number beside it is not, so both are compared.
  EXPECT_EQ(effect_record_current(*d, key, 2, {EffectTarget::session_of(4), 5}), RecordCheck::TargetOrSessionDiffer);
  // The session number is still 4, but a path target is never equal to a session target.
  EXPECT_EQ(effect_record_current(*d, key, 2, EffectTargetValue::of_path("/b/A.md", 4)),
            RecordCheck::TargetOrSessionDiffer);
  d->records[key].stopped = true;
  EXPECT_EQ(effect_record_current(*d, key, 2, tv), RecordCheck::Stopped);
}

// A batch refused after its spawns leaves none of its attempts to the foreground: the drain
// settles each and the groups admit again.
TEST_F(EffectRuntimeTest, ABatchRefusedAfterItsSpawnsHandsItsAttemptsToTheDrain) {
  Latch& stuck = latch();
  Latch& quick = latch();
  // Called once the workers are started; the value it returns becomes the batch's rejection.
  c.reject_after_spawns_for_testing = [] { return EffectBatchRejection::MissingForegroundSettlement; };
  std::vector<PlannedEffect> plan;
  plan.push_back(effect(1, K::JournalFlush, attempt(std::nullopt, &quick)));
  plan.push_back(effect(1, K::WatcherBind, attempt(std::nullopt, &stuck), attempt(std::nullopt)));
  EXPECT_EQ(run(1, std::move(plan)), std::unexpected(EffectBatchRejection::MissingForegroundSettlement));
  // Both attempts are parked on their latches, so neither can have ended before the counts are
  // read.
  EXPECT_EQ(overall().background, 2u);
  EXPECT_EQ(overall().awaiting, 0u);
  c.reject_after_spawns_for_testing = nullptr;
  // Opened one at a time to show that the attempts settle independently: the records go from two
  // to one, then to none.
  quick.open();
  drain_until_settled(1);
  EXPECT_EQ(records(), 1u);
  stuck.open();
  drain_until_settled(1);
  EXPECT_EQ(records(), 0u);
  EXPECT_EQ(overall().records, 0u);
  EXPECT_EQ(overall().executing(), 0u);
  std::vector<PlannedEffect> next;
  next.push_back(effect(2, K::JournalFlush, attempt(std::nullopt)));
  // A watcher-unbind needs the group the stuck watcher-bind had filled, so its completion shows
  // that the group is free.
  next.push_back(effect(2, K::WatcherUnbind, attempt(std::nullopt), attempt(std::nullopt)));
  EXPECT_EQ(classes(run(2, std::move(next))),
            (std::vector<std::pair<K, F>>{{K::JournalFlush, F::Completed}, {K::WatcherUnbind, F::Completed}}));
}

// A refused batch whose attempt control is already gone: its record is removed with its counts.
TEST_F(EffectRuntimeTest, ARefusedBatchRemovesARecordLeftWithoutItsAttemptControl) {
  const EffectKey gone{kRun, 1, K::AssetScopeGrant};
  c.reject_after_spawns_for_testing = [this, gone] {
    // Takes the control out of the map while the worker may still be running. Once the entry is
    // erased nobody else holds the thread, so the hook joins it, with the attempts lock already
    // released.
    AttemptControl control = std::move(c.attempts->lock()->at(gone));
    c.attempts->lock()->erase(gone);
    control.worker.join();
    return EffectBatchRejection::MissingAttemptControl;
  };
  std::vector<PlannedEffect> plan;
  plan.push_back(effect(1, K::AssetScopeGrant, attempt(std::nullopt), attempt(std::nullopt)));
  EXPECT_EQ(run(1, std::move(plan)), std::unexpected(EffectBatchRejection::MissingAttemptControl));
  // Gone without any drain call: with no control left to settle, the refusal removes the record
  // and its counts itself.
  EXPECT_EQ(records(), 0u);
  EXPECT_EQ(overall().records, 0u);
  EXPECT_EQ(group(3).executing(), 0u);
}

TEST_F(EffectRuntimeTest, AnEffectStillOwnedRefusesItsBatch) {
  Latch& stuck = latch();
  c.max_attempt_deadline = milliseconds(20);
  std::vector<PlannedEffect> plan;
  plan.push_back(effect(1, K::DiscussionTeardown, attempt(std::nullopt, &stuck), attempt(std::nullopt)));
  EXPECT_EQ(classes(run(1, std::move(plan))),
            (std::vector<std::pair<K, F>>{{K::DiscussionTeardown, F::DeadlineExceeded}}));
  std::vector<PlannedEffect> same;
  // Same operation and kind as the attempt still parked in the background, so the key is taken and
  // the whole batch is refused.
  same.push_back(effect(1, K::DiscussionTeardown, attempt(std::nullopt), attempt(std::nullopt)));
  EXPECT_EQ(run(1, std::move(same)), std::unexpected(EffectBatchRejection::EffectAlreadyOwned));
  EXPECT_EQ(seen.count(), 1u);
}

// The coordinator's planner and runtime together: an open over another document runs its six
// effects through the adapter.
class CountingAdapter final : public LifecycleEffectAdapter {
 public:
  void apply_lifecycle_effect_discussions(const EffectDocument&) override {}
  EffectApplication apply_lifecycle_effect(const EffectPayload& payload, const EffectAttemptContext& context) override {
    const EffectTargetValue tv = planned_target_value(payload);
    // Asked before answering, as an adapter has to do before each change it makes.
    admissible += effect_still_admissible(context, tv) ? 1 : 0;
    return complete_for_target(context, tv);
  }
  // Atomic because the attempts add to it from several worker threads at once.
  std::atomic<int> admissible{0};
};

TEST(TransitionEffectsTest, TheCoordinatorPlansAndRunsTheCommitsEffects) {
  auto adapter = std::make_shared<CountingAdapter>();
  LifecycleCoordinator coordinator(adapter);
  TransitionCommit commit;
  commit.preparation.action = store::TransitionAction::Open;
  commit.preparation.outgoing_identity = store::DocumentIdentity{"/b/Old.md", "/b/Old.md", 3};
  commit.preparation.successor_identity = store::DocumentIdentity{"/b/New.md", "/b/New.md", 4};
  auto out = run_transition_effects(coordinator, op(1), commit);
  ASSERT_TRUE(out.has_value());
  ASSERT_EQ(out->size(), 6u);
  // The fixture's hour does not apply here, so on a slow machine an attempt may pass its deadline
  // and be handed over; both results are accepted.
  for (const auto& r : *out) EXPECT_TRUE(r.result_class == F::Completed || r.result_class == F::DeadlineExceeded);
  // An attempt handed to the background may not have asked yet, so the adapter's count is final
  // only when no attempts are left.
  for (int i = 0; i < 2000 && !coordinator.effects.attempts->lock()->empty(); ++i) {
    drain_background_attempts(coordinator.effects);
    std::this_thread::sleep_for(milliseconds(5));
  }
  // Every attempt ran once and found itself current before it changed anything.
  EXPECT_EQ(adapter->admissible.load(), 6);
}

}  // namespace
}  // namespace scrivlane::lifecycle
