/*
 * Checks which effects are planned for each action, what each element carries, and that sealing is
 * separate from planning. RecordingAdapter takes the application's place and keeps what it is
 * handed. Since planning runs nothing, the tests call the attempts and retries themselves and then
 * read the records. The two fixed documents have different paths and sessions, so a record shows
 * which one an effect was aimed at.
 */
#include "lifecycle/effect_planner.h"

#include <mutex>

#include <gtest/gtest.h>

#include "lifecycle/transition_backend.h"

namespace scrivlane::lifecycle {
namespace {

using std::chrono::milliseconds;
using store::TransitionAction;
using K = EffectKind;

// Records what the planner's callables and its sealing hand the adapter.
class RecordingAdapter final : public LifecycleEffectAdapter {
 public:
  // Sealed documents go into a list of their own, so that a test can tell sealing apart from
  // running an effect.
  void apply_lifecycle_effect_discussions(const EffectDocument& outgoing) override {
    std::lock_guard lock(mu);
    sealed.push_back(outgoing);
  }
  EffectApplication apply_lifecycle_effect(const EffectPayload& payload, const EffectAttemptContext& context) override {
    std::lock_guard lock(mu);
    applied.push_back(payload);
    generations.push_back(context.generation);
    // Answers with the target derived from the payload it received, which lets a test compare the
    // answer with the target stored in the plan element.
    return EffectApplication::completed(planned_target_value(payload));
  }

  // Guards the lists inside the two overrides only. The tests read them without it, after calls
  // made on their own thread.
  std::mutex mu;
  std::vector<EffectDocument> sealed;
  std::vector<EffectPayload> applied;
  std::vector<uint64_t> generations;
};

// The reference and the source path differ on purpose: swapping the two fields in the planner
// would make the comparisons with this document fail.
const EffectDocument kOld{"/books/Old.md", "/books/./Old.md", 3};
const EffectDocument kNew{"/books/New.md", "/books/New.md", 4};
const ipc::OperationId kOp{"1:01J00000000000000000000000", 9};

// The reverse of the planner's own mapping: the document reference goes back in as the canonical
// path.
store::DocumentIdentity identity(const EffectDocument& d) { return {d.document_ref, d.source_path, d.session}; }

// An identity that is not asked for stays empty, which is how the planner sees that there is no
// such document. Only the preparation is filled in, as the planner reads nothing else.
TransitionCommit commit(TransitionAction action, bool outgoing, bool successor) {
  TransitionCommit c;
  c.preparation.action = action;
  if (outgoing) c.preparation.outgoing_identity = identity(kOld);
  if (successor) c.preparation.successor_identity = identity(kNew);
  return c;
}

// Keeps the order of the plan, so one comparison checks both which kinds are present and their
// sequence.
std::vector<K> kinds(const EffectPlan& plan) {
  std::vector<K> out;
  for (const auto& e : plan) out.push_back(e.kind);
  return out;
}

// Going over another document adds only the discussion teardown, placed before the orphan flush.
// Reload plans the same kinds as open and differs in the journal phase, and a departure with
// nothing open plans nothing.
TEST(EffectPlannerTest, EachActionWithAndWithoutItsDocuments) {
  const std::vector<K> opened = {K::JournalFlush, K::WatcherBind, K::ApiContextPublish, K::AssetScopeGrant,
                                 K::OrphanInjectFlush};
  const std::vector<K> over = {K::JournalFlush,    K::WatcherBind,        K::ApiContextPublish,
                               K::AssetScopeGrant, K::DiscussionTeardown, K::OrphanInjectFlush};
  const std::vector<K> departed = {K::JournalFlush, K::WatcherUnbind, K::ApiContextPublish, K::DiscussionTeardown};
  struct Case {
    TransitionAction action;
    bool outgoing, successor;
    std::vector<K> kinds;
    JournalPhase phase;
  };
  const Case cases[] = {
      {TransitionAction::Open, false, true, opened, JournalPhase::Open},
      {TransitionAction::Open, true, true, over, JournalPhase::Open},
      {TransitionAction::Create, false, true, opened, JournalPhase::Open},
      {TransitionAction::Create, true, true, over, JournalPhase::Open},
      {TransitionAction::Reload, true, true, over, JournalPhase::Reload},
      {TransitionAction::Reload, false, true, opened, JournalPhase::Reload},
      {TransitionAction::Close, true, false, departed, JournalPhase::Close},
      {TransitionAction::ExitNormal, true, false, departed, JournalPhase::Close},
      {TransitionAction::RestartUpdate, true, false, departed, JournalPhase::Close},
      {TransitionAction::Close, false, false, {}, JournalPhase::Close},
      {TransitionAction::ExitNormal, false, false, {}, JournalPhase::Close},
      {TransitionAction::RestartUpdate, false, false, {}, JournalPhase::Close},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "action " << int(c.action) << " outgoing " << c.outgoing);
    auto adapter = std::make_shared<RecordingAdapter>();
    EffectPlanner planner(adapter);
    EffectPlan plan = planner.plan_post_commit_effects(kOp, commit(c.action, c.outgoing, c.successor));
    ASSERT_EQ(kinds(plan), c.kinds);
    // With no documents there is no first element to run, so the phase given in those rows is not
    // looked at.
    if (plan.empty()) continue;
    // The journal flush comes first in each plan that isn't empty. An empty context is enough,
    // because the recording adapter reads only its generation.
    plan[0].attempt({});
    const auto& flush = std::get<JournalFlushPayload>(adapter->applied.at(0).value);
    EXPECT_EQ(flush.phase, c.phase);
    EXPECT_EQ(flush.operation, kOp);
    EXPECT_EQ(flush.document, c.successor ? kNew : kOld);
  }
}

// Every element of the six-effect plan: its target value, deadline, policy and payload, the
// attempt and the retry each with their own payload.
TEST(EffectPlannerTest, ElementsOfAnOpenOverAnotherDocument) {
  auto adapter = std::make_shared<RecordingAdapter>();
  EffectPlanner planner(adapter);
  EffectPlan plan = planner.plan_post_commit_effects(kOp, commit(TransitionAction::Open, true, true));
  struct Want {
    EffectTarget target;
    uint64_t session;
    std::chrono::nanoseconds deadline;
    EffectPayload payload;
  };
  // The journal-flush row leaves out the phase and so takes the payload's default, which is
  // compared below with the Open phase planned for this action.
  const Want want[] = {
      {EffectTarget::path_of(kNew.document_ref), 4, milliseconds(1000), {JournalFlushPayload{kNew, kOp}}},
      {EffectTarget::session_of(4), 4, milliseconds(1000), {WatcherBindPayload{kNew}}},
      {EffectTarget::path_of(kNew.document_ref), 4, milliseconds(1500), {ApiContextPublishPayload{kNew, kNew}}},
      {EffectTarget::path_of(kNew.document_ref), 4, milliseconds(1000), {AssetScopeGrantPayload{kNew}}},
      {EffectTarget::session_of(3), 3, milliseconds(2000), {DiscussionTeardownPayload{kOld}}},
      {EffectTarget::session_of(4), 4, milliseconds(2000), {OrphanInjectFlushPayload{kNew}}},
  };
  ASSERT_EQ(plan.size(), std::size(want));
  for (size_t i = 0; i < plan.size(); ++i) {
    SCOPED_TRACE(effect_kind_name(plan[i].kind));
    const PlannedEffect& e = plan[i];
    EXPECT_EQ(e.operation, kOp);
    EXPECT_EQ(e.target, want[i].target);
    EXPECT_EQ(e.session, want[i].session);
    EXPECT_EQ(e.deadline, want[i].deadline);
    // The journal flush at index 0 is the one warning-only element and also the one without a
    // retry.
    EXPECT_EQ(e.warning_only, i == 0);
    EXPECT_EQ(static_cast<bool>(e.retry), i != 0);
    ASSERT_TRUE(e.attempt);
    // The answer is computed from the payload inside the attempt, so equality shows that this
    // payload and the element's target and session belong together.
    EXPECT_EQ(e.attempt(EffectAttemptContext{{}, 1, nullptr}), EffectApplication::completed({e.target, e.session}));
    if (e.retry) e.retry(EffectAttemptContext{{}, 2, nullptr});
  }
  // The attempts and retries, called in plan order.
  std::vector<EffectPayload> seen = adapter->applied;
  // One flush without a retry and five effects run twice make 1 + 5 * 2 = 11 calls.
  ASSERT_EQ(seen.size(), 11u);
  EXPECT_EQ(seen[0], want[0].payload);
  for (size_t i = 1; i < plan.size(); ++i) {
    // After the single flush each effect takes two places, the attempt at 2i - 1 and the retry at
    // 2i: effect 1 is at 1 and 2, effect 5 at 9 and 10.
    EXPECT_EQ(seen[2 * i - 1], want[i].payload);
    EXPECT_EQ(seen[2 * i], want[i].payload);
  }
  EXPECT_TRUE(adapter->sealed.empty());  // planning seals nothing
}

// With no successor, the publish names the closed document as its primary and leaves the successor
// empty.
TEST(EffectPlannerTest, ACloseAfterTheDocumentClosedPlansThePrimaryAlone) {
  auto adapter = std::make_shared<RecordingAdapter>();
  EffectPlan plan = EffectPlanner(adapter).plan_post_commit_effects(kOp, commit(TransitionAction::Close, true, false));
  ASSERT_EQ(plan.size(), 4u);
  for (auto& e : plan) e.attempt({});
  EXPECT_EQ(adapter->applied[1], EffectPayload{WatcherUnbindPayload{kOld}});
  EXPECT_EQ(adapter->applied[2], (EffectPayload{ApiContextPublishPayload{kOld, std::nullopt}}));
  // Both effects concern the same document, but the unbind is aimed at session 3 and the publish
  // at the path.
  EXPECT_EQ(plan[1].target, EffectTarget::session_of(3));
  EXPECT_EQ(plan[2].target, EffectTarget::path_of(kOld.document_ref));
}

TEST(EffectPlannerTest, SealingNamesTheOutgoingDocumentOnly) {
  auto adapter = std::make_shared<RecordingAdapter>();
  EffectPlanner planner(adapter);
  planner.seal_post_commit_capabilities(commit(TransitionAction::Open, false, true));
  // A commit that names neither document must not reach the adapter, just like one with only a
  // successor.
  planner.seal_post_commit_capabilities(commit(TransitionAction::Close, false, false));
  EXPECT_TRUE(adapter->sealed.empty());
  planner.seal_post_commit_capabilities(commit(TransitionAction::Reload, true, true));
  EXPECT_EQ(adapter->sealed, std::vector<EffectDocument>{kOld});
  // Sealing goes through its own adapter method, so no effect is recorded as applied.
  EXPECT_TRUE(adapter->applied.empty());
}

TEST(EffectPlannerTest, TheWatcherTargetIsTheSessionNotThePath) {
  EffectPlanner planner(std::make_shared<RecordingAdapter>());
  TransitionCommit first = commit(TransitionAction::Open, false, true);
  // The copy differs in the session alone, 4 against 5, as if the same file had been opened again.
  TransitionCommit second = first;
  second.preparation.successor_identity->session = 5;
  const EffectPlan a = planner.plan_post_commit_effects(kOp, first);
  const EffectPlan b = planner.plan_post_commit_effects(kOp, second);
  // The bind targets are built from the sessions, so they differ although the file is the same.
  EXPECT_NE(a[1].target, b[1].target);
  EXPECT_EQ(b[1].target, EffectTarget::session_of(5));
  EXPECT_EQ(a[0].target, b[0].target);  // the journal-flush's path is the same file
}

}  // namespace
}  // namespace scrivlane::lifecycle
