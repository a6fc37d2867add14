/*
 * Drives whole transitions through the registered lifecycle commands and checks the JSON answers,
 * the operation's status, the document slot and the issued references. A world swaps the
 * coordinator's sealing and effect hooks for scripted ones, so a test can hold, break or fill in
 * the post-commit phase while the real backend still settles and installs. One test clears those
 * hooks to run the real planner and runtime, and the later fixture replaces the backend itself to
 * pin down how the journal reads its answers. Sequence numbers tell the operations of a client run
 * apart, so a new transition needs a fresh one.
 */
#include "lifecycle/transition_backend.h"

#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "base/canonical_json.h"
#include "client/testing/command_world.h"
#include "lifecycle/lifecycle_commands.h"
#include "lifecycle/operation_admission.h"
#include "store/issued_document_registry.h"

namespace scrivlane::lifecycle {
namespace {

using nlohmann::json;

// Stands in for the planner's sealing and the effect runtime: can block, throw or report results,
// as a test tells it.
class ScriptedEffects {
 public:
  // Reached from inside the commit sink, so it runs under the backend gate and DocState; code
  // added here must lock neither.
  void seal(const TransitionCommit&) {
    if (throw_on_seal) throw std::runtime_error("seal");
  }
  EffectBatchOutcome run(const ipc::OperationId&, const TransitionCommit&) {
    // Signals first and waits second, so a test that has seen `entered` knows the commit is
    // recorded and the effects are under way. A promise can be set only once: with `block` on, a
    // world can run one transition, and a second would throw from set_value.
    if (block) {
      entered.set_value();
      released.wait();
    }
    if (throw_on_run) throw std::runtime_error("run");
    return report;
  }

  bool throw_on_seal = false;
  bool throw_on_run = false;
  bool block = false;
  // As constructed this is an empty result list, which yields no warnings. A test may assign
  // results or a rejection.
  EffectBatchOutcome report;
  std::promise<void> entered;
  std::promise<void> release;
  // Must stay declared after `release`, since members are initialised in declaration order and
  // this one takes its future from it. Once released, later waits return at once.
  std::shared_future<void> released = release.get_future().share();
};

class BackendWorld {
 public:
  // Each hook holds its own shared_ptr to the script, so the script lives as long as the
  // coordinator that calls it. The optional `prepare` replaces only the store step.
  explicit BackendWorld(StorePreparation prepare = {})
      : effects(std::make_shared<ScriptedEffects>()),
        coordinator(
            std::make_shared<LifecycleCoordinator>(std::make_shared<CompletingEffectAdapter>(), std::move(prepare))) {
    coordinator->seal_for_testing = [e = effects](const TransitionCommit& c) { e->seal(c); };
    coordinator->effects_for_testing = [e = effects](const ipc::OperationId& op, const TransitionCommit& c) {
      return e->run(op, c);
    };
    // The commands and the test share this one coordinator, so a hook or planner changed in the
    // middle of a test applies from the next transition on.
    world.shell.states().manage(coordinator);
    world.add(register_lifecycle_commands);
    // Nothing is open at the start, which is what the null expectedSession sent by open() claims.
    world.doc_state->lock()->set_empty();
  }
  // The digest is taken over the same empty array that is sent as the materials, so the two agree.
  // A request with materials would need its digest computed from them.
  json request(uint64_t sequence, std::optional<uint64_t> expected, json target) {
    return {{"operation", {{"clientRun", world.client_run()}, {"sequence", sequence}}},
            {"expectedSession", expected ? json(*expected) : json(nullptr)},
            {"target", std::move(target)},
            {"policy", {{"kind", "preserve"}}},
            {"recoveryMaterials", json::array()},
            {"recoveryPayloadDigest", base::canonical_json_digest(json::array())},
            {"conflictResolution", nullptr}};
  }
  json transition(const json& request) {
    return world.call(kTransitionCommand, world.app_caller(), {{"request", request}}).value;
  }
  // Sends a null expectedSession, so it suits a world with nothing open; a test closes the
  // document before it opens again.
  json open(uint64_t sequence) {
    return transition(request(sequence, std::nullopt, {{"kind", "open"}, {"path", world.source()}}));
  }
  json status(uint64_t sequence) {
    return world
        .call(kTransitionStatusCommand, world.app_caller(),
              {{"clientRun", world.client_run()},
               {"operation", {{"clientRun", world.client_run()}, {"sequence", sequence}}}})
        .value;
  }

  client::testing::CommandWorld world;
  std::shared_ptr<ScriptedEffects> effects;
  std::shared_ptr<LifecycleCoordinator> coordinator;
};

// The open runs on a second thread because its call does not return until the scripted effects are
// released. Meanwhile the main thread asks for the status and must see the committed session, not
// a pending operation.
TEST(TransitionBackendTest, CommittedCoreIsVisibleWhileTheEffectsRun) {
  BackendWorld w;
  w.effects->block = true;
  auto opened = std::async(std::launch::async, [&] { return w.open(1); });
  w.effects->entered.get_future().wait();
  const std::string status = w.status(1).dump();
  const json parsed = json::parse(status);
  EXPECT_EQ(parsed["tag"], "committed-core");
  // Taking DocState here works because the effects run after the backend has returned and released
  // its locks.
  const uint64_t session = w.world.doc_state->lock()->open()->session;
  EXPECT_EQ(parsed["current"], session);
  EXPECT_EQ(parsed["projection"]["tag"], "snapshot");
  EXPECT_EQ(parsed["projection"]["snapshot"]["epoch"], session);
  // Must come before get(), which would otherwise wait forever. The checks above are EXPECTs for a
  // like reason: leaving the test early would block in the destructor of the async future.
  w.effects->release.set_value();
  EXPECT_EQ(opened.get()["tag"], "committed");
  EXPECT_EQ(w.status(1)["tag"], "committed-complete");
}

// Reads the snapshot text straight from the journal. Parsed JSON sorts its members by name, so a
// check on the command's answer could not show the order in which the text was written.
TEST(TransitionBackendTest, AuthoritativeSnapshotIsWrittenInNameOrder) {
  BackendWorld w;
  w.effects->block = true;
  auto opened = std::async(std::launch::async, [&] { return w.open(1); });
  w.effects->entered.get_future().wait();
  const client::OperationStatus status =
      client::operation_status_of(w.world.registry->journal, ipc::OperationId{w.world.client_run(), 1});
  // The status is already copied, so the open can finish before the ASSERT below, which may then
  // leave the test without hanging.
  w.effects->release.set_value();
  opened.get();
  const auto& core = std::get<client::OperationStatus::CommittedCore>(status.value);
  ASSERT_TRUE(core.projection);
  EXPECT_TRUE(core.projection->starts_with(R"({"dirty":false,"documentRef":)")) << *core.projection;
  EXPECT_TRUE(core.projection->ends_with(R"("rootId":"root"})")) << *core.projection;
  // The two checks above look only at the ends of the text; equality with the canonical form of
  // its own parse covers the order of everything between.
  EXPECT_EQ(*core.projection, base::canonical_json_text(json::parse(*core.projection)));
}

// Three ways for the post-commit phase to go wrong, none of which undoes the commit: sealing
// throws, the run throws, or the runtime rejects the batch.
TEST(TransitionBackendTest, EffectFailuresBecomeWarnings) {
  BackendWorld w;
  w.effects->throw_on_seal = true;
  const ipc::OperationId op{w.world.client_run(), 1};
  // Two results but one warning: the completed journal flush adds nothing. The sealing warning
  // comes before those of the effects.
  w.effects->report = std::vector<EffectResult>{{op, EffectKind::WatcherBind, EffectFailure::AttemptFailed},
                                                {op, EffectKind::JournalFlush, EffectFailure::Completed}};
  json out = w.open(1);
  EXPECT_EQ(
      out["warnings"],
      (json::array(
          {{{"code", "post-effect-degraded"}, {"detail", "post-commit capability sealing panicked"}},
           {{"code", "post-effect-degraded"}, {"effect", "watcher-bind"}, {"detail", "effect attempt failed"}}})));
  const uint64_t session = out["current"].get<uint64_t>();
  w.effects->throw_on_seal = false;
  // The report still holds the failed watcher bind, but a throwing run never returns it, so the
  // close carries the general warning alone.
  w.effects->throw_on_run = true;
  json closed = w.transition(w.request(2, session, {{"kind", "close"}}));
  EXPECT_EQ(closed["warnings"], (json::array({{{"code", "post-effect-degraded"},
                                               {"detail", "post-commit effect planning or execution panicked"}}})));
  w.effects->throw_on_run = false;
  // Neither step throws any more, so the rejection is the first warning, and its text ends with
  // the name of the rejection.
  w.effects->report = std::unexpected(EffectBatchRejection::DuplicateEffectKey);
  EXPECT_EQ(w.open(3)["warnings"][0]["detail"], "effect runtime rejected the committed batch: DuplicateEffectKey");
}

// Effects that hold their workers until the test lets them go.
class HeldEffects final : public LifecycleEffectAdapter {
 public:
  void apply_lifecycle_effect_discussions(const EffectDocument&) override {}
  // Waits on a shared future, so one release frees all the workers, and then completes with the
  // target derived from its own payload.
  EffectApplication apply_lifecycle_effect(const EffectPayload& payload, const EffectAttemptContext&) override {
    released.wait();
    return EffectApplication::completed(planned_target_value(payload));
  }
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
};

// The planner and runtime behind the journal: effects that outlast their deadlines are reported
// in plan order, each with its kind and its class's message, and are settled by the drain later.
TEST(TransitionBackendTest, EffectsThatOutlastTheirDeadlinesBecomeWarningsInPlanOrder) {
  BackendWorld w;
  auto held = std::make_shared<HeldEffects>();
  // Empty hooks make the coordinator fall through to its planner and the real runtime. The planner
  // is replaced as well, so that its attempts go to the held adapter.
  w.coordinator->seal_for_testing = nullptr;
  w.coordinator->effects_for_testing = nullptr;
  w.coordinator->planner = std::make_shared<EffectPlanner>(held);
  json out = w.open(1);
  const std::string detail = "deadline exceeded; attempt handed to background owner";
  json want = json::array();
  // Five effects, not six: nothing was open before, so the plan has no discussion teardown between
  // the asset grant and the orphan flush.
  for (const char* kind :
       {"journal-flush", "watcher-bind", "api-context-publish", "asset-scope-grant", "orphan-inject-flush"}) {
    want.push_back({{"code", "post-effect-degraded"}, {"effect", kind}, {"detail", detail}});
  }
  EXPECT_EQ(out["tag"], "committed");
  EXPECT_EQ(out["warnings"], want);
  // Released only after the answer is checked; until then the workers cannot finish and draining
  // could not empty the list.
  held->release.set_value();
  const EffectCoordination& effects = w.coordinator->effects;
  // At most 2000 rounds of 5 ms, about ten seconds, so a stuck attempt fails the test and does not
  // hang it. The guard in the condition is a temporary, so the lock is free during the drain and
  // the sleep.
  for (int i = 0; i < 2000 && !effects.attempts->lock()->empty(); ++i) {
    drain_background_attempts(effects);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_TRUE(effects.attempts->lock()->empty());
  EXPECT_TRUE(effects.runtime->state().lock()->records.empty());
}

// The store step is wrapped so that the slot's mark vanishes after settlement and before the
// backend compares slot and lease. With no mark the lease cannot match, and the close aborts at
// commit.
TEST(TransitionBackendTest, ASlotChangedBeforeTheInstallIsStale) {
  store::DocState* state = nullptr;
  bool interfere = false;
  BackendWorld w([&](store::StoreTransitionRequest r) {
    auto out = store::execute_store_transition(std::move(r));
    if (interfere) state->lock()->clear_mark();  // another actor took the slot back
    return out;
  });
  // The store step is handed over before the world exists, so it reaches DocState through this
  // pointer, which must be set before the first transition.
  state = w.world.doc_state.get();
  const uint64_t session = w.open(1)["current"].get<uint64_t>();
  interfere = true;
  json out = w.transition(w.request(2, session, {{"kind", "close"}}));
  EXPECT_EQ(out, (json{{"tag", "aborted"},
                       {"stage", "commit"},
                       {"outgoing", session},
                       {"error", {{"code", "stale-session"}, {"detail", "rv:stale-document"}}}}));
  // The document is still open under its old session: the aborted close installed nothing.
  auto slot = w.world.doc_state->lock();
  ASSERT_NE(slot->open(), nullptr);
  EXPECT_EQ(slot->open()->session, session);
}

// A throw inside the commit sink after the journal kept the facts: the commit is answered, and
// DocState is not left poisoned, so the edits that follow are served.
TEST(TransitionBackendTest, AThrowInTheSinkAfterTheFactsLeavesDocStateUsable) {
  BackendWorld w;
  bool throw_in_sink = false;
  // Runs the real backend with a sink of its own around the journal's. The facts are forwarded
  // first and the throw follows, so the journal already holds the commit when the exception passes
  // through.
  w.coordinator->backend_for_testing =
      [&](store::DocState& state, const TransitionPlan& plan, const TransitionRequest& request,
          const std::optional<std::string>& rescue_folder, const CommitCallback& commit, HeldLease& held) {
        return run_transition_backend(
            w.coordinator->backend, state, plan, request, rescue_folder,
            [&](TransitionCommit&& facts) {
              commit(std::move(facts));
              if (throw_in_sink) throw std::runtime_error("sink broke after keeping the facts");
            },
            held);
      };
  throw_in_sink = true;
  json opened = w.open(1);
  EXPECT_EQ(opened["tag"], "committed") << opened.dump();
  EXPECT_EQ(opened["warnings"], (json::array({{{"code", "post-effect-degraded"},
                                               {"detail", "post-commit effect planning or execution panicked"}}})));
  EXPECT_FALSE(w.world.doc_state->is_poisoned());
  {
    // Unlike lock(), this lock can answer with an error, so it shows whether edits would be
    // refused. The block ends the guard before the next transition needs DocState.
    auto edit = w.world.doc_state->lock_for_command();
    ASSERT_TRUE(edit) << edit.error().text();
    ASSERT_NE((*edit)->open(), nullptr);
    EXPECT_EQ((*edit)->open()->session, opened["current"].get<uint64_t>());
  }
  throw_in_sink = false;
  json closed = w.transition(w.request(2, opened["current"].get<uint64_t>(), {{"kind", "close"}}));
  EXPECT_EQ(closed["tag"], "committed") << closed.dump();
  EXPECT_TRUE(w.world.doc_state->lock()->is_empty());
}

TEST(TransitionBackendTest, InstallsIssueTheDocumentReferenceOnce) {
  BackendWorld w;
  auto& registry = store::IssuedDocumentRegistry::global();
  const std::string path = w.world.source();
  // The registry is shared by the whole process, so this holds only while no earlier test has
  // issued the same path.
  EXPECT_EQ(registry.find(path), nullptr);
  const uint64_t session = w.open(1)["current"].get<uint64_t>();
  auto entry = registry.find(path);
  ASSERT_NE(entry, nullptr);
  w.transition(w.request(2, session, {{"kind", "close"}}));
  EXPECT_EQ(registry.find(path), entry);  // a closed document stays issued
  w.open(3);
  // Compares pointers: opening the path again finds the first entry and makes no second one.
  EXPECT_EQ(registry.find(path), entry);
}

}  // namespace
}  // namespace scrivlane::lifecycle

namespace scrivlane::lifecycle {
namespace {

// Fake backends: what the journal makes of each answer a backend may give.
class FakeBackendTest : public ::testing::Test {
 protected:
  FakeBackendTest() {
    // Looks up `fake` at call time, so a test can change the backend between transitions. It must
    // be set before the first one, since calling an empty std::function throws.
    w.coordinator->backend_for_testing = [this](auto&&... args) { return fake(args...); };
  }

  json close_request(uint64_t sequence) { return w.request(sequence, std::nullopt, {{"kind", "close"}}); }
  // The least a close can report: no successor, hence no current session, and no outgoing
  // document. The sink takes the facts by rvalue, so each delivery builds new ones.
  TransitionCommit facts() {
    TransitionCommit c;
    c.preparation.action = store::TransitionAction::Close;
    c.disposition.value = client::OutgoingDisposition::NoOutgoing{};
    return c;
  }

  std::function<std::optional<BackendFailure>(store::DocState&, const TransitionPlan&, const TransitionRequest&,
                                              const std::optional<std::string>&, const CommitCallback&, HeldLease&)>
      fake;
  BackendWorld w;
};

TEST_F(FakeBackendTest, AnswersOfTheBackend) {
  // Delivers the facts twice and then reports a failure. The first delivery decides the outcome,
  // so the failure becomes a warning, followed by one with the count of 2.
  fake = [&](auto&, auto&, auto&, auto&, const CommitCallback& commit, HeldLease&) -> std::optional<BackendFailure> {
    commit(facts());
    commit(facts());
    return BackendFailure{"rv:write-failed late", store::TransitionStage::PrepareOutgoing};
  };
  json twice = w.transition(close_request(1));
  EXPECT_EQ(
      twice["warnings"],
      (json::array(
          {{{"code", "transition-backend-degraded"},
            {"detail", "backend reported PrepareOutgoing after commit facts were installed: rv:write-failed late"}},
           {{"code", "transition-backend-degraded"},
            {"detail", "backend delivered commit facts 2 times; only the first was accepted"}}})));
  fake = [](auto&, auto&, auto&, auto&, auto&, HeldLease&) -> std::optional<BackendFailure> { return std::nullopt; };
  EXPECT_EQ(w.transition(close_request(2))["error"],
            (json{{"code", "transition-backend-contract"},
                  {"detail", "backend returned success without delivering commit facts"}}));
  // The same request under the same sequence still gives an abort's stage.
  EXPECT_EQ(w.transition(close_request(2))["stage"], "commit");
}

TEST_F(FakeBackendTest, AThrowBeforeTheFactsAbortsAndGivesTheLeaseBack) {
  // Opens with the real backend first, so that there is a document to lease, and then puts the
  // fake back.
  const uint64_t session = [&] {
    w.coordinator->backend_for_testing = {};
    return w.open(1)["current"].get<uint64_t>();
  }();
  w.coordinator->backend_for_testing = [this](auto&&... args) { return fake(args...); };
  fake = [&](store::DocState& state, auto&, auto&, auto&, auto&, HeldLease& held) -> std::optional<BackendFailure> {
    auto slot = state.lock();
    const store::OpenDocument* doc = slot->open();
    // Plays the sealing step: the lease and the slot's mark carry the same token, 77, so that they
    // belong together when the lease is given back.
    held.lease = store::TransitionLease{doc->canonical_path, 77, doc->session, doc->revision};
    (void)slot->mark_transition(77);
    // Unlocked before the throw, because a guard destroyed by an exception would poison DocState.
    slot.unlock();
    throw std::runtime_error("backend broke");
  };
  json out = w.transition(w.request(2, session, {{"kind", "close"}}));
  EXPECT_EQ(out, (json{{"tag", "aborted"},
                       {"stage", "commit"},
                       {"outgoing", session},
                       {"error", {{"code", "internal-panic"}, {"detail", "v2_lifecycle_transition: backend broke"}}}}));
  EXPECT_NE(w.world.doc_state->lock()->open(), nullptr);  // unmarked again
  EXPECT_EQ(w.status(2)["tag"], "aborted");

  // Once the facts are delivered a throw no longer aborts: the answer is committed with a warning.
  // This fake never touches the slot, so only the journal's answer is under test.
  fake = [&](auto&, auto&, auto&, auto&, const CommitCallback& commit, HeldLease&) -> std::optional<BackendFailure> {
    commit(facts());
    throw std::runtime_error("after the facts");
  };
  json kept = w.transition(w.request(3, session, {{"kind", "close"}}));
  EXPECT_EQ(kept["tag"], "committed");
  EXPECT_EQ(kept["warnings"], (json::array({{{"code", "post-effect-degraded"},
                                             {"detail", "post-commit effect planning or execution panicked"}}})));
  EXPECT_EQ(w.status(3)["tag"], "committed-complete");
}

}  // namespace
}  // namespace scrivlane::lifecycle
