/*
 * Drives the quit state machine with exit requests, exit events and the page's quit commands, and
 * checks the resulting state, events, exit calls and the order of rescue and engine stop. The
 * fixture swaps sleeping, thread starts, rescue and engine stop for recorders, so a watchdog runs
 * when a test calls its queued task and its wait returns at once. A test reaches a state by
 * delivering requests or writes it directly under the coordinator's lock. The last suite keeps the
 * default runtime's thread start and replaces only the sleep and the rescue.
 */
#include "quit/quit_coordinator.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "client/operation_journal.h"
#include "client/testing/command_world.h"
#include "ipc/event_frame.h"
#include "quit/quit_commands.h"
#include "store/store_transition.h"

namespace scrivlane::quit {
namespace {

using nlohmann::json;
using std::chrono::nanoseconds;
using S = QuitState;

// A quit in process: the coordinator over recording seams in the command world. Started threads
// are queued and run by the test, so every interleaving is the test's choice. Each seam and the
// shell's emission and exit check that the coordinator's lock (and the registry's takeover lock)
// is free when they are reached.
class QuitWorld : public ::testing::Test {
 protected:
  void SetUp() override {
    // The sequence outlives a single test, so it is reset here; the first test expects its event
    // to carry eventSeq 1 whatever ran before it.
    ipc::set_event_sequence_for_testing(1);
    QuitRuntime runtime;
    // Returns at once: the recorded period is the only trace of the wait, and the code after it
    // runs as if the time had passed.
    runtime.sleep = [this](nanoseconds period) {
      check_unlocked("sleep");
      sleeps.push_back(period);
    };
    runtime.start_detached = [this](std::function<void()> task) {
      check_unlocked("start");
      // False tells the coordinator that no thread was started; the task is dropped, not queued,
      // so nothing will run it later.
      if (!threads_start) return false;
      threads.push_back(std::move(task));
      return true;
    };
    runtime.rescue = [this](platform::Shell&) {
      check_unlocked("rescue");
      order.push_back("rescue");
    };
    runtime.stop_engines = [this](platform::Shell&) {
      check_unlocked("engines");
      order.push_back("engines");
    };
    quit = std::make_shared<QuitCoordinator>(std::move(runtime));
    // The shell must manage the coordinator before a request is delivered, because on_run_event is
    // handed only the shell. The fixture keeps its own pointer to read and set the state.
    ASSERT_TRUE(world.shell.states().manage(quit));
    world.shell.on_emit = [this] { check_unlocked("emit"); };
    world.shell.on_exit = [this] { check_unlocked("exit"); };
    world.add(register_quit_commands);
  }
  void TearDown() override {
    // The seams note a held lock instead of failing on the spot, so this one check covers every
    // seam the test reached and names each place.
    EXPECT_TRUE(locked_at.empty()) << "a lock was held at: " << ::testing::PrintToString(locked_at);
    ipc::set_event_sequence_for_testing(1);
  }

  // Asked from another thread: a thread may not try a mutex it holds itself.
  template <class M>
  static bool is_free(M& mutex) {
    // A lock that try_lock obtains is a temporary, released within the same statement, so asking
    // leaves the mutex free. Up to 100 tries with a yield between them keep a brief hold elsewhere
    // from being reported. The join makes it sound to read `free` afterwards.
    bool free = false;
    std::thread([&] {
      for (int i = 0; i < 100 && !free; ++i) {
        free = mutex.try_lock().has_value();
        if (!free) std::this_thread::yield();
      }
    }).join();
    return free;
  }
  void check_unlocked(const char* where) {
    if (!is_free(quit->data) || !is_free(world.registry->takeover)) locked_at.push_back(where);
  }

  // Delivers an exit request; true when it went through.
  bool exit_request() {
    // The handler answers through the event itself: exit_prevented is set when the exit is held,
    // so the result is its negation.
    platform::RunEvent ev;
    ev.kind = platform::RunEventKind::ExitRequested;
    on_run_event(world.shell, ev);
    return !ev.exit_prevented;
  }
  void exit_event() {
    platform::RunEvent ev;
    ev.kind = platform::RunEventKind::Exit;
    on_run_event(world.shell, ev);
  }
  // Runs the threads started so far (not those they start), in the order they were started.
  void run_threads() {
    // The queue is moved out first because a task may start another one, which appends to
    // `threads`; looping over `threads` itself would then use invalid iterators.
    auto now = std::move(threads);
    threads.clear();
    for (auto& t : now) t();
  }
  // Returns a copy and drops the lock at the end of the statement, so a test can compare the state
  // and then call into the coordinator without blocking itself.
  QuitState state() { return quit->data.lock()->state; }
  // Writes the state alone: next_generation stays where it was, no event is sent and no watchdog
  // starts.
  void set_state(QuitState s) { quit->data.lock()->state = std::move(s); }

  json ack(uint64_t n, const json& caller) { return answer(kQuitAckCommand, caller, {{"generation", n}}); }
  json ack(uint64_t n) { return ack(n, world.app_caller()); }
  json cancel(uint64_t n) { return answer(kQuitCancelCommand, world.app_caller(), {{"generation", n}}); }
  json complete(const json& authority, const json& caller) {
    return answer(kQuitCompleteCommand, caller, {{"authority", authority}});
  }
  json complete(const json& authority) { return complete(authority, world.app_caller()); }
  // Folds success and refusal into one JSON value, so a test compares either with plain true or
  // false or with {"error": {"code": ...}}.
  json answer(std::string_view command, const json& caller, const json& payload) {
    auto a = world.call(command, caller, payload);
    return a.ok ? a.value : json{{"error", a.value}};
  }

  static json transition(const ipc::OperationId& op) {
    return {{"kind", "transition"}, {"operation", {{"clientRun", op.client_run}, {"sequence", op.sequence}}}};
  }
  static json emergency(uint64_t n) { return {{"kind", "emergency"}, {"generation", n}}; }

  // A record of `op` in the journal: committed-complete with `action`, unless `status` is given.
  void record(const ipc::OperationId& op, store::TransitionAction action) {
    client::TransitionOutcome outcome{client::TransitionOutcome::Committed{action, std::nullopt, {}, {}}};
    record(op, client::OperationStatus{client::OperationStatus::CommittedComplete{
                   std::make_shared<const client::TransitionOutcome>(std::move(outcome))}});
  }
  void record(const ipc::OperationId& op, client::OperationStatus status) {
    client::insert_operation_record(world.registry->journal, op, "sha256:" + std::string(64, '0'), std::move(status));
  }
  // The operation belongs to the current client run, so its caller is not stale, and its action is
  // exit-normal, the one the transition tests see accepted.
  ipc::OperationId own_exit(uint64_t sequence) {
    ipc::OperationId op{world.client_run(), sequence};
    record(op, store::TransitionAction::ExitNormal);
    return op;
  }

  std::vector<std::string> event_names() {
    std::vector<std::string> names;
    for (const auto& e : world.shell.emitted()) names.push_back(e.name);
    return names;
  }

  client::testing::CommandWorld world;
  std::shared_ptr<QuitCoordinator> quit;
  std::vector<std::function<void()>> threads;
  // Set to false to make start_detached refuse, as when the system can give no thread.
  bool threads_start = true;
  std::vector<nanoseconds> sleeps;
  // Holds "rescue" and "engines" in the order they were called.
  std::vector<std::string> order;
  std::vector<std::string> locked_at;
};

TEST_F(QuitWorld, AFirstRequestIsHeldRescuedAnnouncedAndWatched) {
  EXPECT_FALSE(exit_request());
  EXPECT_EQ(state(), (S{S::Requested{1, false}}));
  ASSERT_EQ(world.shell.emitted().size(), 1u);
  EXPECT_EQ(world.shell.emitted()[0].name, "v2-lifecycle-exit-requested");
  EXPECT_EQ(world.shell.emitted()[0].payload,
            (json{{"eventSeq", 1}, {"scope", {{"kind", "app"}}}, {"payload", {{"generation", 1}}}}));
  // The rescue thread first, then the 6 s watchdog; the rescue runs on its thread.
  ASSERT_EQ(threads.size(), 2u);
  // Both tasks are only queued, so a rescue recorded by now would have run inside the request
  // itself.
  EXPECT_TRUE(order.empty());
  // Runs the rescue alone; the watchdog at threads[1] stays queued, which is why no sleep is
  // recorded afterwards.
  threads[0]();
  EXPECT_EQ(order, (std::vector<std::string>{"rescue"}));
  EXPECT_TRUE(sleeps.empty());
}

// Each held request takes the next generation, 1 and then 2. The third request is not held: it
// turns EmergencyRequested{2} into Forced{2} and takes no new generation.
TEST_F(QuitWorld, TwoRequestsEscalateAndTheThirdIsForcedWithoutARescueAtTheExit) {
  const ipc::OperationId op = own_exit(1);
  ASSERT_FALSE(exit_request());
  ASSERT_FALSE(exit_request());
  EXPECT_EQ(state(), (S{S::EmergencyRequested{2}}));
  EXPECT_EQ(event_names(),
            (std::vector<std::string>{"v2-lifecycle-exit-requested", "v2-lifecycle-emergency-exit-requested"}));
  EXPECT_EQ(world.shell.emitted()[1].payload["payload"], (json{{"generation", 2}}));
  EXPECT_EQ(threads.size(), 3u);  // no rescue thread for the emergency request
  // Generation 1 has been replaced by 2, and a committed transition does not complete an emergency
  // request, so all four answers are false and the state stays as it was.
  EXPECT_EQ(ack(1), false);
  EXPECT_EQ(cancel(1), false);
  EXPECT_EQ(complete(transition(op)), false);
  EXPECT_EQ(complete(emergency(1)), false);
  EXPECT_EQ(state(), (S{S::EmergencyRequested{2}}));

  EXPECT_TRUE(exit_request());
  EXPECT_EQ(state(), (S{S::Forced{2}}));
  EXPECT_EQ(world.shell.emitted().size(), 2u);
  exit_event();
  // The queued rescue has not run yet, so its absence shows that the exit itself skips the rescue
  // once the quit is forced.
  EXPECT_EQ(order, (std::vector<std::string>{"engines"}));
  // The watchdogs find another state and do nothing.
  run_threads();
  // The sleeps follow the order in which the watchdogs were started: the acknowledgement wait of
  // generation 1, then the emergency wait of generation 2.
  EXPECT_EQ(sleeps, (std::vector<nanoseconds>{kQuitAckPeriod, kEmergencyQuitPeriod}));
  EXPECT_TRUE(world.shell.exits().empty());
  // Every later request goes through without an event.
  EXPECT_TRUE(exit_request());
  EXPECT_EQ(world.shell.emitted().size(), 2u);
}

TEST_F(QuitWorld, NoAcknowledgementIn6SecondsForcesOneExitAlsoWhenNoEventCouldBeSent) {
  for (bool exhausted : {false, true}) {
    SCOPED_TRACE(exhausted);
    set_state(S{});
    threads.clear();
    order.clear();
    // Leaves no event number to hand out. The request must still be held and watched, or the
    // application could wait for an answer to an event that was not sent.
    if (exhausted) ipc::set_event_sequence_for_testing(0, false);
    const size_t events_before = world.shell.emitted().size();
    const size_t exits_before = world.shell.exits().size();
    ASSERT_FALSE(exit_request());
    // Resetting the state does not reset next_generation, so the second pass gets a later
    // generation; it is read here instead of assumed.
    const uint64_t g = std::get<S::Requested>(state().value).generation;
    EXPECT_EQ(world.shell.emitted().size(), events_before + (exhausted ? 0 : 1));
    // Runs the rescue and then the watchdog, which finds the request still unacknowledged after
    // its wait, forces it and asks for an exit with code 0. The fake shell only records that call,
    // so the request it leads to is delivered by hand below.
    run_threads();
    EXPECT_EQ(sleeps.back(), nanoseconds(6'000'000'000));
    EXPECT_EQ(state(), (S{S::Forced{g}}));
    EXPECT_EQ(world.shell.exits().size(), exits_before + 1);
    EXPECT_EQ(world.shell.exits().back(), 0);
    // exit_app's request goes through; the exit rescues nothing more than the thread did.
    EXPECT_TRUE(exit_request());
    exit_event();
    EXPECT_EQ(order, (std::vector<std::string>{"rescue", "engines"}));
  }
}

TEST_F(QuitWorld, EmergencyWatchdogForcesAfter1200MsAndAConfirmationCompletesOnce) {
  ASSERT_FALSE(exit_request());
  ASSERT_FALSE(exit_request());
  // A copy of the task, kept so that the same watchdog can be run again after the state has moved
  // on.
  auto emergency_watchdog = threads.back();
  emergency_watchdog();
  EXPECT_EQ(sleeps, (std::vector<nanoseconds>{nanoseconds(1'200'000'000)}));
  EXPECT_EQ(state(), (S{S::Forced{2}}));
  EXPECT_EQ(world.shell.exits(), (std::vector<int>{0}));

  // Puts generation 2 back to waiting, so that the confirmation can be tried with the same
  // generation the watchdog has just forced.
  set_state(S{S::EmergencyRequested{2}});
  EXPECT_EQ(complete(emergency(2)), true);
  EXPECT_EQ(state(), (S{S::CompletedByEmergency{2}}));
  // Repeating the confirmation of the completed generation is answered true without another exit
  // call; a generation other than the completed one is refused.
  EXPECT_EQ(complete(emergency(2)), true);
  EXPECT_EQ(complete(emergency(3)), false);
  EXPECT_EQ(world.shell.exits(), (std::vector<int>{0, 0}));  // the confirmation asked once
  // The state is now CompletedByEmergency, not EmergencyRequested{2}, so the late watchdog neither
  // overwrites it nor exits again.
  emergency_watchdog();
  EXPECT_EQ(world.shell.exits().size(), 2u);
  exit_event();
  EXPECT_EQ(order, (std::vector<std::string>{"engines"}));
}

// A shell whose loop no longer takes the exit request: exit_app ends the process at once, once
// for each forcing, and not while requests are delivered.
TEST_F(QuitWorld, AnExitRequestThatCannotBeDeliveredEndsTheProcessAtOnce) {
  ASSERT_FALSE(exit_request());
  ASSERT_FALSE(exit_request());
  // While the shell delivers requests, exit() alone is used and the immediate exit list stays
  // empty.
  EXPECT_EQ(complete(emergency(2)), true);
  EXPECT_EQ(world.shell.exits(), (std::vector<int>{0}));
  EXPECT_TRUE(world.shell.immediate_exits().empty());

  set_state(S{S::EmergencyRequested{3}});
  // From here exit() is still tried first, which adds a second 0 to exits, and the failed delivery
  // then leads to one immediate exit.
  world.shell.set_exit_delivered(false);
  EXPECT_EQ(complete(emergency(3)), true);
  EXPECT_EQ(world.shell.exits(), (std::vector<int>{0, 0}));
  EXPECT_EQ(world.shell.immediate_exits(), (std::vector<int>{0}));
  set_state(S{S::EmergencyRequested{4}});
  // Called directly with its generation instead of through a queued task; it takes the same path
  // to an immediate exit as the confirmation did.
  emergency_quit_watchdog(world.shell, 4);
  EXPECT_EQ(state(), (S{S::Forced{4}}));
  EXPECT_EQ(world.shell.immediate_exits(), (std::vector<int>{0, 0}));
}

TEST_F(QuitWorld, AcknowledgingTwiceStartsOneSlowWatchdogThatRemindsWhileStillAcknowledged) {
  ASSERT_FALSE(exit_request());
  // Drops the rescue and the first watchdog, so the count below covers only what the
  // acknowledgements start.
  threads.clear();
  EXPECT_EQ(ack(1), true);
  // A repeated acknowledgement is still answered true but starts no second watchdog; generation 2
  // is refused because the request in progress is 1.
  EXPECT_EQ(ack(1), true);
  EXPECT_EQ(ack(2), false);
  EXPECT_EQ(state(), (S{S::Requested{1, true}}));
  ASSERT_EQ(threads.size(), 1u);
  auto slow = threads[0];
  slow();
  EXPECT_EQ(sleeps.back(), nanoseconds(60'000'000'000));
  EXPECT_EQ(event_names().back(), "v2-lifecycle-quit-slow");
  EXPECT_EQ(world.shell.emitted().back().payload["payload"], (json{{"generation", 1}}));
  // The slow watchdog only reminds: unlike the other two watchdogs it neither forces the state nor
  // asks for an exit.
  EXPECT_EQ(state(), (S{S::Requested{1, true}}));
  // After a cancel the reminder is not sent.
  const size_t events = world.shell.emitted().size();
  EXPECT_EQ(cancel(1), true);
  // The same task runs again and finds Cancelled{1} instead of an acknowledged request, so the
  // event count stays the same.
  slow();
  EXPECT_EQ(world.shell.emitted().size(), events);
}

TEST_F(QuitWorld, ACancelledGenerationStaysCancelledAndTheNextRequestTakesANewOne) {
  ASSERT_FALSE(exit_request());
  // The last task started is the watchdog of generation 1, kept here to run after generation 2 has
  // begun.
  auto first_watchdog = threads.back();
  EXPECT_EQ(cancel(1), true);
  EXPECT_EQ(cancel(1), true);
  EXPECT_EQ(state(), (S{S::Cancelled{1}}));
  exit_event();  // an exit while cancelled rescues, before the engines
  EXPECT_EQ(order, (std::vector<std::string>{"rescue", "engines"}));

  ASSERT_FALSE(exit_request());
  EXPECT_EQ(state(), (S{S::Requested{2, false}}));
  EXPECT_EQ(ack(1), false);
  EXPECT_EQ(cancel(1), false);
  // The watchdog compares its own generation, 1, with the state's 2 and leaves it alone. Without
  // that check an old timer could force a newer request before its own 6 seconds were over.
  first_watchdog();
  EXPECT_EQ(state(), (S{S::Requested{2, false}}));
  EXPECT_TRUE(world.shell.exits().empty());
}

TEST_F(QuitWorld, ATransitionCompletesOnlyAnAcknowledgedRequestWithACommittedExit) {
  const ipc::OperationId exit_op = own_exit(1);
  const std::string run = world.client_run();
  // Each sequence stands for one reason to refuse: 2 closed, 3 reloaded, 4 aborted and 5 is
  // pending. Sequence 6 is a second valid exit, used to tell operations apart after completion.
  const ipc::OperationId close_op{run, 2}, reload_op{run, 3}, aborted_op{run, 4}, pending_op{run, 5},
      other_exit{run, 6};
  record(close_op, store::TransitionAction::Close);
  record(reload_op, store::TransitionAction::Reload);
  client::TransitionOutcome aborted{
      client::TransitionOutcome::Aborted{store::TransitionStage::Commit, std::nullopt, "write-failed", {}, {}}};
  record(aborted_op, client::OperationStatus{client::OperationStatus::Aborted{
                         std::make_shared<const client::TransitionOutcome>(std::move(aborted))}});
  record(pending_op, client::OperationStatus{client::OperationStatus::Pending{pending_op}});
  record(other_exit, store::TransitionAction::ExitNormal);

  EXPECT_EQ(complete(transition(exit_op)), false);  // Idle
  ASSERT_FALSE(exit_request());
  ASSERT_FALSE(exit_request());
  EXPECT_EQ(complete(transition(exit_op)), false);  // EmergencyRequested
  set_state(S{S::Requested{1, false}});
  EXPECT_EQ(complete(transition(exit_op)), false);  // not acknowledged
  EXPECT_EQ(state(), (S{S::Requested{1, false}}));
  // Whatever generation was acknowledged.
  set_state(S{S::Requested{7, true}});
  // Sequence 30 has no journal record at all. The request is acknowledged here, so each refusal
  // comes from the operation and not from the state.
  for (const auto& op : {close_op, reload_op, aborted_op, pending_op, ipc::OperationId{run, 30}}) {
    EXPECT_EQ(complete(transition(op)), false) << op.sequence;
  }
  EXPECT_TRUE(world.shell.exits().empty());
  EXPECT_EQ(complete(transition(exit_op)), true);
  EXPECT_EQ(state(), (S{S::CompletedByTransition{exit_op}}));
  EXPECT_EQ(world.shell.exits(), (std::vector<int>{0}));
  // The state remembers which operation completed the quit: the same one is answered true again
  // without a second exit, while sequence 6 is refused although it too is a committed exit.
  EXPECT_EQ(complete(transition(exit_op)), true);
  EXPECT_EQ(complete(transition(other_exit)), false);
  EXPECT_EQ(complete(emergency(2)), false);
  EXPECT_EQ(world.shell.exits(), (std::vector<int>{0}));
  exit_event();
  EXPECT_EQ(order, (std::vector<std::string>{"engines"}));
}

TEST_F(QuitWorld, AnotherClientRunsOperationIsStaleUnlessDisplacedIntoTheCallersLease) {
  const ipc::OperationId old_exit = own_exit(1);
  ASSERT_FALSE(exit_request());
  // Read before the page load, which gives the world a new client run.
  const std::string old_run = world.client_run();
  // A page reload: the old client is retired into a takeover lease listing its operation.
  const std::string new_run = world.page_load();
  client::testing::make_active_client(*world.registry, new_run);
  const json new_caller = client::testing::ui_caller(new_run, {{"kind", "app"}});
  const json old_caller = client::testing::ui_caller(old_run, {{"kind", "app"}});

  EXPECT_EQ(ack(1, old_caller), (json{{"error", {{"code", "stale-client"}}}}));
  // The run is the active one here; the refusal comes from the resource, since the quit commands
  // ask for the application and not a document.
  EXPECT_EQ(ack(1, client::testing::ui_caller(new_run, {{"kind", "document-current"}, {"session", world.session()}})),
            (json{{"error", {{"code", "invalid-resource"}}}}));
  // The generation is not tied to the client run that received its event.
  EXPECT_EQ(ack(1, new_caller), true);

  // This operation has a committed exit record, so the refusal below rests on whose run it is and
  // not on a missing record.
  const ipc::OperationId foreign{"9:01J00000000000000000000000", 1};
  record(foreign, store::TransitionAction::ExitNormal);
  EXPECT_EQ(complete(transition(foreign), new_caller), (json{{"error", {{"code", "stale-client"}}}}));
  // Listed in the lease, but the lease is not claimed by the caller yet.
  EXPECT_EQ(complete(transition(old_exit), new_caller), (json{{"error", {{"code", "stale-client"}}}}));
  {
    // The block releases the takeover lock before the next command, whose exit hook checks that
    // this lock is free.
    auto takeover = world.registry->takeover.lock();
    auto* lease = client::takeover_lease_for_client(*takeover, client::ClientKey{"main", "main"});
    ASSERT_NE(lease, nullptr);
    lease->claimed_by = new_run;
  }
  EXPECT_EQ(complete(transition(old_exit), new_caller), true);
  EXPECT_EQ(state(), (S{S::CompletedByTransition{old_exit}}));
  // The caller is judged before the operation: the old client is stale even for the operation that
  // has already completed the quit.
  EXPECT_EQ(complete(transition(old_exit), old_caller), (json{{"error", {{"code", "stale-client"}}}}));
}

TEST_F(QuitWorld, UsedUpGenerationsLetTheExitThroughAsForcedWithoutAnEvent) {
  for (QuitState from : {S{S::Idle{}}, S{S::Cancelled{3}}, S{S::Requested{3, true}}}) {
    set_state(from);
    // One past the last generation means that none is left. Even an idle or cancelled state, which
    // would otherwise hold the request, then lets it through, and Forced carries the last valid
    // number, 2^53-1.
    quit->data.lock()->next_generation = base::kMaxSafeInteger + 1;
    EXPECT_TRUE(exit_request());
    EXPECT_EQ(state(), (S{S::Forced{9007199254740991}}));
  }
  EXPECT_TRUE(world.shell.emitted().empty());
  EXPECT_TRUE(threads.empty());
  // The last generation is still handed out.
  set_state(S{});
  // The boundary from the other side: the last number is still a normal request, and the
  // acknowledgement's range check accepts it.
  quit->data.lock()->next_generation = base::kMaxSafeInteger;
  EXPECT_FALSE(exit_request());
  EXPECT_EQ(state(), (S{S::Requested{base::kMaxSafeInteger, false}}));
  EXPECT_EQ(ack(base::kMaxSafeInteger), true);
}

TEST_F(QuitWorld, TheExitRescuesOnlyBeforeAnEmergencyForcedOrCompletedQuit) {
  // Both acknowledgement flags are listed because an acknowledged request has not completed yet,
  // so its exit still needs the rescue.
  const std::vector<std::pair<QuitState, bool>> cases = {
      {S{S::Idle{}}, true},
      {S{S::Requested{1, false}}, true},
      {S{S::Requested{1, true}}, true},
      {S{S::Cancelled{1}}, true},
      {S{S::EmergencyRequested{2}}, false},
      {S{S::Forced{2}}, false},
      {S{S::CompletedByTransition{{"1:x", 1}}}, false},
      {S{S::CompletedByEmergency{2}}, false},
  };
  for (const auto& [from, rescues] : cases) {
    order.clear();
    set_state(from);
    exit_event();
    const std::vector<std::string> expected =
        rescues ? std::vector<std::string>{"rescue", "engines"} : std::vector<std::string>{"engines"};
    EXPECT_EQ(order, expected) << from.value.index();
    // The exit event reads the state to decide on the rescue but does not change it.
    EXPECT_EQ(state(), from);
  }
}

TEST_F(QuitWorld, ThreadsThatCannotStartAreSkippedAndTheRescueRunsHere) {
  threads_start = false;
  // Both starts are refused: the rescue then runs inside this call, while the watchdog is dropped
  // and the request is held without a timer.
  EXPECT_FALSE(exit_request());
  EXPECT_EQ(order, (std::vector<std::string>{"rescue"}));
  EXPECT_EQ(state(), (S{S::Requested{1, false}}));
  EXPECT_EQ(ack(1), true);  // the slow watchdog is skipped too
  // Without a watchdog the next request escalates, and the one after lets the exit through.
  EXPECT_FALSE(exit_request());
  // The acknowledged Requested{1, true} escalated to EmergencyRequested{2} on the request before,
  // so this one forces generation 2. Repeated requests are thus a way out that needs no thread.
  EXPECT_TRUE(exit_request());
  EXPECT_EQ(state(), (S{S::Forced{2}}));
}

TEST_F(QuitWorld, APoisonedCoordinatorIsStillUsed) {
  try {
    // The guard is destroyed while the exception unwinds, and that marks the mutex as poisoned;
    // the state it protects was not touched.
    auto data = quit->data.lock();
    throw std::runtime_error("unwinding");
  } catch (const std::runtime_error&) {
  }
  ASSERT_TRUE(quit->data.is_poisoned());
  EXPECT_FALSE(exit_request());
  EXPECT_EQ(ack(1), true);
  EXPECT_EQ(state(), (S{S::Requested{1, true}}));
}

}  // namespace
}  // namespace scrivlane::quit

namespace scrivlane::quit {
namespace {

// The real detached threads: the rescue and the watchdog each keep the shared shell alive, and
// the expired watchdog asks for one exit.
TEST(QuitThreads, DetachedThreadsKeepTheShellAndTheWatchdogForcesTheExit) {
  auto shell = std::make_shared<platform::testing::FakeShell>();
  // Shared with the rescue seam by value, because a detached thread may still hold the seam after
  // the test body has returned.
  auto rescues = std::make_shared<std::atomic<int>>(0);
  QuitRuntime runtime = default_quit_runtime();
  // The watchdog's wait ends at once, so the test does not take 6 seconds; the thread start stays
  // the real one.
  runtime.sleep = [](nanoseconds) {};
  runtime.rescue = [rescues](platform::Shell&) { ++*rescues; };
  auto quit = std::make_shared<QuitCoordinator>(std::move(runtime));
  ASSERT_TRUE(shell->states().manage(quit));
  platform::RunEvent ev;
  ev.kind = platform::RunEventKind::ExitRequested;
  on_run_event(*shell, ev);
  ASSERT_TRUE(ev.exit_prevented);
  // The two threads finish in either order, so the loop waits for both effects. The 10 second
  // limit turns a lost thread into failed expectations instead of a hang.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while ((shell->exits().empty() || *rescues == 0) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(shell->exits(), (std::vector<int>{0}));
  EXPECT_EQ(*rescues, 1);
  EXPECT_EQ(quit->data.lock()->state, (QuitState{QuitState::Forced{1}}));
}

}  // namespace
}  // namespace scrivlane::quit
