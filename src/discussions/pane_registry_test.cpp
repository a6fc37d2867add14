/*
 * Drives the registry through admission, registration, engine stops, retirement and the closing of
 * a session, and checks both the answer given and the state left in the entry. Small helpers
 * either place an entry in the table directly or take it through a real spawn, and turn results
 * into words that a single comparison can check. One table-driven test covers the transitions step
 * by step; the tests with threads cover the waits, where a lease or a pending request must hold a
 * caller back. Tests keep the shared entry pointer, so they see state and count without asking the
 * registry.
 */
#include "discussions/pane_registry.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <thread>

#include <gtest/gtest.h>

namespace scrivlane::discussions {
namespace {

// The client run is the same for all these keys, so two panes differ by sequence, by session or by
// both.
PaneKey key(uint64_t sequence, uint64_t session) { return PaneKey{"run-1", sequence, session}; }

// Places an entry in the given state without any admission. The swap must displace nothing, so a
// key can be added once per registry; states that hold no discussion pass nullopt in place of
// "d1".
std::shared_ptr<PaneEntry> add(DiscussionPaneRegistry& registry, const PaneKey& pane, PaneStateKind kind,
                               std::optional<std::string> id = "d1") {
  auto entry = std::make_shared<PaneEntry>(PaneState{kind, std::move(id)});
  EXPECT_EQ(registry.swap_lease(pane, entry), nullptr);
  return entry;
}

// The lock is a temporary that lasts until the kind has been copied out. The calling thread must
// not already hold this entry's state lock.
PaneStateKind kind_of(PaneEntry& entry) { return entry.state.lock()->kind; }
bool closing(PaneEntry& entry) { return entry.operations.lock()->closing; }

// When the argument is a temporary, a lease it carries is released at the end of the caller's
// statement, so checking for "admitted" this way leaves no operation behind.
std::string code_of(const std::expected<PaneWorkLease, ipc::V2CommandError>& admitted) {
  return admitted ? "admitted" : admitted.error().code;
}

TEST(PaneRegistry, AdmitsOperationsOfABoundPaneOnItsDiscussionOnly) {
  DiscussionPaneRegistry registry;
  auto bound = add(registry, key(1, 5), PaneStateKind::Bound);
  add(registry, key(2, 5), PaneStateKind::Pending, std::nullopt);
  add(registry, key(3, 5), PaneStateKind::Retired, std::nullopt);
  {
    auto failed = add(registry, key(4, 5), PaneStateKind::Failed, std::nullopt);
    // The registry shares this entry, so an error written after it was added is the one admit
    // answers.
    failed->state.lock()->error = ipc::V2CommandError::with_detail("engine-launch", "no agent");
  }
  {
    // The scope ends the lease: the count is 1 inside it and back to 0 after it.
    auto lease = registry.admit(key(1, 5), "d1");
    ASSERT_TRUE(lease);
    EXPECT_EQ(bound->operations.lock()->admitted, 1u);
  }
  EXPECT_EQ(bound->operations.lock()->admitted, 0u);
  EXPECT_EQ(code_of(registry.admit(key(1, 5), "d2")), "pane-instance-conflict");
  EXPECT_EQ(code_of(registry.admit(key(2, 5), "d1")), "pane-instance-conflict");
  EXPECT_EQ(code_of(registry.admit(key(3, 5), "d1")), "stale-pane");
  // No entry has sequence 9, and an unknown pane gets the same answer as the retired pane 3.
  EXPECT_EQ(code_of(registry.admit(key(9, 5), "d1")), "stale-pane");
  EXPECT_EQ(registry.admit(key(4, 5), "d1").error().detail, "no agent");
  EXPECT_EQ(code_of(registry.admit(key(1, 6), "d1")), "stale-pane");  // the session is part of the key
  registry.retire_pane(key(1, 5));
  EXPECT_EQ(kind_of(*bound), PaneStateKind::Retired);
  // The id still matches the old binding, but retirement is final, so the answer is "stale-pane"
  // and no longer a lease.
  EXPECT_EQ(code_of(registry.admit(key(1, 5), "d1")), "stale-pane");
}

TEST(PaneRegistry, WakeSealsTheSessionOnceAndLeavesAPendingPanePendingButClosing) {
  DiscussionPaneRegistry registry;
  auto bound = add(registry, key(1, 5), PaneStateKind::Bound);
  auto pending = add(registry, key(2, 5), PaneStateKind::Pending, std::nullopt);
  // Same run and sequence as the bound pane, with session 6 in place of 5: sealing one session
  // must not touch it.
  auto other = add(registry, key(1, 6), PaneStateKind::Bound);
  EXPECT_FALSE(registry.session_entries(5));  // not stale yet: nothing to tear down

  auto woken = wake_discussion_streams(registry, 5);
  ASSERT_EQ(woken.size(), 2u);
  EXPECT_EQ(kind_of(*bound), PaneStateKind::Retired);
  // Retiring drops the binding along with the kind.
  EXPECT_FALSE(bound->state.lock()->discussion_id);
  EXPECT_EQ(kind_of(*pending), PaneStateKind::Pending);
  EXPECT_TRUE(closing(*bound) && closing(*pending));
  EXPECT_EQ(kind_of(*other), PaneStateKind::Bound);
  EXPECT_FALSE(closing(*other));
  EXPECT_TRUE(registry.is_session_stale(5));
  EXPECT_FALSE(registry.is_session_stale(6));
  // The entry is Retired as well, which alone would give "stale-pane"; the stale session is the
  // answer that wins.
  EXPECT_EQ(code_of(registry.admit(key(1, 5), "d1")), "stale-session");

  EXPECT_EQ(wake_discussion_streams(registry, 5).size(), 2u);  // again: nothing new retired
  EXPECT_EQ(kind_of(*pending), PaneStateKind::Pending);
  auto entries = registry.session_entries(5);
  ASSERT_TRUE(entries);
  EXPECT_EQ(entries->size(), 2u);
}

TEST(PaneRegistry, WaitHoldsUntilASpawnSettlesAndEveryLeaseIsReleased) {
  DiscussionPaneRegistry registry;
  auto busy = add(registry, key(1, 7), PaneStateKind::Bound);
  auto spawning = add(registry, key(2, 7), PaneStateKind::Pending, std::nullopt);
  // The optional lets the test release the lease at a chosen moment with reset. Moving empties the
  // source lease, so its destructor releases nothing and the count stays 1. The admission must
  // come before the wake, which refuses new ones.
  std::optional<PaneWorkLease> lease(std::in_place, std::move(*registry.admit(key(1, 7), "d1")));
  auto woken = wake_discussion_streams(registry, 7);
  EXPECT_EQ(code_of(registry.admit(key(1, 7), "d1")), "stale-session");

  std::atomic<bool> done{false};
  std::thread waiter([&] {
    wait_discussions_closed(std::move(woken));
    done = true;
  });
  // The pause gives a wait that ends too early time to show itself. A slow machine cannot fail the
  // check, since `done` stays false while the lease is out.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(done);  // the turn still holds its lease
  // Entries are visited in key order, so the waiter is held first by sequence 1, already Retired
  // but with one operation admitted. Releasing it moves the waiter on to sequence 2, which is
  // still Pending.
  lease.reset();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(done);  // the spawn has not settled
  {
    // Settles the spawn by hand. Changing the state and notifying under the state lock means the
    // waiter cannot test the old state and then miss the wake.
    auto state = spawning->state.lock();
    *state = PaneState{PaneStateKind::Bound, "d2", std::nullopt};
    spawning->state_changed.notify_all();
  }
  waiter.join();
  EXPECT_TRUE(done);
  // Bound was just a passing state: the waiter retires the pane as soon as it leaves Pending.
  EXPECT_EQ(kind_of(*spawning), PaneStateKind::Retired);
  EXPECT_EQ(kind_of(*busy), PaneStateKind::Retired);
  EXPECT_EQ(busy->operations.lock()->admitted, 0u);
}

// The summary starts out live, so a test can tell when the registry has turned that off.
DiscussionSummary summary_of(std::string id) {
  return DiscussionSummary{.id = std::move(id), .anchor = "A", .mode = "chat", .state = "open", .live = true};
}

std::string outcome(const std::expected<PaneAdmission, ipc::V2CommandError>& admitted) {
  if (!admitted) return admitted.error().code;
  // The numbers follow the order of the variant's alternatives: 0 is Admitted, 1 is Join, and the
  // default is Replay. Reordering the variant changes these words.
  switch (admitted->value.index()) {
    case 0:
      return "Admitted";
    case 1:
      return "Join";
    default:
      return "Replay";
  }
}

std::string outcome(const std::expected<DiscussionSummary, ipc::V2CommandError>& registered) {
  // The prefix keeps a discussion id from being mistaken for an error code.
  return registered ? "summary " + registered->id : registered.error().code;
}

// The pane's state after a spawn of request "k" (and, when `settle` is given, its registration).
std::shared_ptr<PaneEntry> spawned(DiscussionPaneRegistry& registry, const PaneKey& pane,
                                   std::optional<std::expected<DiscussionSummary, ipc::V2CommandError>> settle) {
  auto ticket = admit_discussion_pane(registry, pane, PaneRequestKind::Spawn, "k", std::nullopt);
  EXPECT_EQ(outcome(ticket), "Admitted");
  // Copied out before the ticket is moved into the registration below.
  auto entry = std::get<PaneAdmission::Admitted>(ticket->value).entry;
  // Without `settle` the ticket is dropped here, and that settles nothing: the entry stays
  // Pending.
  if (settle) (void)register_discussion_pane(registry, std::move(*ticket), std::move(*settle));
  return entry;
}

// The transitions of a pane, one row per starting state and request.
TEST(PaneRegistry, Transitions) {
  const auto failure = ipc::V2CommandError::with_detail("discussion-spawn-failed", "no agent");
  // `run` brings the pane to its starting state, makes the request and answers in words; `after`
  // is the kind the entry must then have.
  struct Case {
    const char* name;
    std::function<std::string(DiscussionPaneRegistry&, const PaneKey&)> run;
    const char* answer;
    PaneStateKind after;
  } cases[] = {
      {"spawn on a new pane",
       [](auto& r, auto& k) { return outcome(admit_discussion_pane(r, k, PaneRequestKind::Spawn, "k", std::nullopt)); },
       "Admitted", PaneStateKind::Pending},
      {"the same spawn while pending",
       [](auto& r, auto& k) {
         spawned(r, k, std::nullopt);
         return outcome(admit_discussion_pane(r, k, PaneRequestKind::Spawn, "k", std::nullopt));
       },
       "Join", PaneStateKind::Pending},
      {"another spawn while pending",
       [](auto& r, auto& k) {
         spawned(r, k, std::nullopt);
         return outcome(admit_discussion_pane(r, k, PaneRequestKind::Spawn, "k2", std::nullopt));
       },
       "pane-instance-conflict", PaneStateKind::Pending},
      {"the same spawn after success",
       [](auto& r, auto& k) {
         spawned(r, k, summary_of("d1"));
         return outcome(admit_discussion_pane(r, k, PaneRequestKind::Spawn, "k", std::nullopt));
       },
       "Replay", PaneStateKind::Bound},
      {"the same spawn after the engine stopped",
       [](auto& r, auto& k) {
         spawned(r, k, summary_of("d1"));
         r.note_engine_stop(k);
         // The request and key match, but a replay needs a Bound pane. Once Stopped, the pane can
         // leave that state through a resume of its own discussion, not a repeated spawn.
         return outcome(admit_discussion_pane(r, k, PaneRequestKind::Spawn, "k", std::nullopt));
       },
       "pane-instance-conflict", PaneStateKind::Stopped},
      {"a stop seen while pending",
       [](auto& r, auto& k) {
         auto entry = spawned(r, k, std::nullopt);
         r.note_engine_stop(k);
         // `spawned` dropped its ticket, so an equal one is built from the key and the entry. It
         // is accepted because that entry is still the one in the table and still Pending. The
         // stop shows in the final state, while the caller still gets its summary.
         return outcome(
             register_discussion_pane(r, PaneAdmission{PaneAdmission::Admitted{k, entry}}, summary_of("d1")));
       },
       "summary d1", PaneStateKind::Stopped},
      {"resume of a stopped pane",
       [](auto& r, auto& k) {
         spawned(r, k, summary_of("d1"));
         r.note_engine_stop(k);
         return outcome(admit_discussion_pane(r, k, PaneRequestKind::Resume, "r", "d1"));
       },
       "Admitted", PaneStateKind::Pending},
      {"resume of a stopped pane with an operation admitted",
       [](auto& r, auto& k) {
         spawned(r, k, summary_of("d1"));
         r.note_engine_stop(k);
         // Held until the lambda returns, so one operation is admitted when the resume arrives.
         // Had this admission on a Stopped pane been refused, the resume would have been Admitted.
         auto lease = r.admit(k, "d1");
         return outcome(admit_discussion_pane(r, k, PaneRequestKind::Resume, "r", "d1"));
       },
       "pane-instance-conflict", PaneStateKind::Stopped},
      {"resume of another discussion on a stopped pane",
       [](auto& r, auto& k) {
         spawned(r, k, summary_of("d1"));
         r.note_engine_stop(k);
         return outcome(admit_discussion_pane(r, k, PaneRequestKind::Resume, "r", "d2"));
       },
       "pane-instance-conflict", PaneStateKind::Stopped},
      {"the same spawn after a failure",
       [&](auto& r, auto& k) {
         spawned(r, k, std::unexpected(failure));
         auto again = admit_discussion_pane(r, k, PaneRequestKind::Spawn, "k", std::nullopt);
         // Compares the detail and not the code, to show that the stored error itself comes back.
         return again ? std::string("admitted") : *again.error().detail;
       },
       "no agent", PaneStateKind::Failed},
      {"another request after a failure",
       [&](auto& r, auto& k) {
         spawned(r, k, std::unexpected(failure));
         return outcome(admit_discussion_pane(r, k, PaneRequestKind::Resume, "r", "d1"));
       },
       "pane-instance-conflict", PaneStateKind::Failed},
      {"a spawn on a claimed pane",
       [](auto& r, auto& k) {
         (void)r.admit_exclusive(k, "d1");
         // The exclusive lease was dropped in the statement above, yet the claim outlives it and
         // blocks the spawn.
         return outcome(admit_discussion_pane(r, k, PaneRequestKind::Spawn, "k", std::nullopt));
       },
       "pane-instance-conflict", PaneStateKind::Claimed},
      {"a spawn on a retired pane",
       [](auto& r, auto& k) {
         spawned(r, k, summary_of("d1"));
         r.retire_pane(k);
         return outcome(admit_discussion_pane(r, k, PaneRequestKind::Spawn, "k", std::nullopt));
       },
       "stale-pane", PaneStateKind::Retired},
      {"exclusive admission of a new pane",
       [](auto& r, auto& k) {
         auto lease = r.admit_exclusive(k, "d1");
         // A new pane gets a Claimed entry, so `was_bound` is false; the bound pane in the next
         // row gives true.
         return lease ? std::string(lease->was_bound() ? "bound" : "claimed") : lease.error().code;
       },
       "claimed", PaneStateKind::Claimed},
      {"exclusive admission of a bound pane",
       [](auto& r, auto& k) {
         spawned(r, k, summary_of("d1"));
         auto lease = r.admit_exclusive(k, "d1");
         return lease ? std::string(lease->was_bound() ? "bound" : "claimed") : lease.error().code;
       },
       "bound", PaneStateKind::Bound},
      {"exclusive admission for another discussion",
       [](auto& r, auto& k) {
         spawned(r, k, summary_of("d1"));
         return code_of(r.admit_exclusive(k, "d2"));
       },
       "pane-instance-conflict", PaneStateKind::Bound},
      {"exclusive admission of a pending pane",
       [](auto& r, auto& k) {
         spawned(r, k, std::nullopt);
         return code_of(r.admit_exclusive(k, "d1"));
       },
       "pane-instance-conflict", PaneStateKind::Pending},
      {"plain admission of a claimed pane",
       [](auto& r, auto& k) {
         (void)r.admit_exclusive(k, "d1");
         return code_of(r.admit(k, "d1"));
       },
       "pane-instance-conflict", PaneStateKind::Claimed},
      {"a halt of a claimed pane",
       [](auto& r, auto& k) {
         (void)r.admit_exclusive(k, "d1");
         r.note_engine_stop(k);
         return std::string("-");
       },
       "-", PaneStateKind::Claimed},
      {"a pane never seen after the session was woken",
       [](auto& r, auto& k) {
         (void)wake_discussion_streams(r, k.session);
         // All three calls are refused on the session alone and create no entry, so the order in
         // which they are evaluated does not matter.
         return outcome(admit_discussion_pane(r, k, PaneRequestKind::Spawn, "k", std::nullopt)) + " " +
                code_of(r.admit_exclusive(k, "d1")) + " " + code_of(r.admit(k, "d1"));
       },
       "stale-session stale-session stale-session", PaneStateKind::Retired},
      {"retire_discussion of a resuming pane",
       [](auto& r, auto& k) {
         auto ticket = admit_discussion_pane(r, k, PaneRequestKind::Resume, "r", "d1");
         // A pending resume already carries its discussion id, so it matches "d1". No operation is
         // admitted, so the call returns without waiting.
         r.retire_discussion(k.session, "d1");
         // The session is not stale, but the entry has left Pending, hence "stale-pane" in spite
         // of a good summary.
         return outcome(register_discussion_pane(r, std::move(*ticket), summary_of("d1")));
       },
       "stale-pane", PaneStateKind::Retired},
      {"retire_discussion of another discussion",
       [](auto& r, auto& k) {
         spawned(r, k, summary_of("d1"));
         r.retire_discussion(k.session, "d2");
         return code_of(r.admit(k, "d1"));
       },
       "admitted", PaneStateKind::Bound},
  };
  for (const Case& c : cases) {
    // Each row gets a registry of its own, so the same key can be used for all of them.
    DiscussionPaneRegistry registry;
    const PaneKey pane = key(1, 9);
    EXPECT_EQ(c.run(registry, pane), c.answer) << c.name;
    // Swapping in a null pointer is a way to take the entry out and look at it; the registry is
    // not used again after this. The row whose session was woken first has no entry, and its
    // missing one counts as Retired.
    auto entry = registry.swap_lease(pane, nullptr);
    PaneStateKind after = entry ? kind_of(*entry) : PaneStateKind::Retired;
    EXPECT_EQ(after, c.after) << c.name;
  }
}

TEST(PaneRegistry, InvariantFailuresLeaveTheEntryAsItWas) {
  DiscussionPaneRegistry registry;
  auto bound = spawned(registry, key(1, 9), summary_of("d1"));
  // Set by hand, since no test could admit that many. One more would wrap the count to 0, which a
  // waiter would read as drained.
  bound->operations.lock()->admitted = std::numeric_limits<uint64_t>::max();
  auto refused = registry.admit(key(1, 9), "d1");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), ipc::V2CommandError::with_detail("discussion-failed", std::string(kAdmittedExhausted)));
  // Recovery has no error to give, so the same limit shows as an empty optional.
  EXPECT_FALSE(registry.admit_for_recovery(key(1, 9)));
  EXPECT_EQ(bound->operations.lock()->admitted, std::numeric_limits<uint64_t>::max());

  bound->operations.lock()->admitted = 0;
  // Releasing at 0 must not subtract: 0 minus 1 would wrap to the largest count and block every
  // later admission and drain.
  EXPECT_EQ(release_work_lease(*bound).error().text(), "discussion work lease released exactly once");
  EXPECT_EQ(bound->operations.lock()->admitted, 0u);

  auto recovered = registry.admit_for_recovery(key(1, 9));
  ASSERT_TRUE(recovered);
  EXPECT_EQ(bound->operations.lock()->admitted, 1u);
  EXPECT_TRUE(recovered->drop());
  EXPECT_TRUE(recovered->drop());  // the second drop does nothing
  EXPECT_EQ(bound->operations.lock()->admitted, 0u);
}

// Waits for `future` at most ten seconds: a watchdog, so that a fault hangs no test run.
template <class T>
T within_watchdog(std::future<T>& future) {
  if (future.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    ADD_FAILURE() << "watchdog: the call never returned";
    // Ends the process because returning would not help: the destructor of a future from
    // std::async waits for its task, so the hung call would hang the test as well.
    std::abort();
  }
  return future.get();
}

// A repeated request joins the running one and gets its answer: the summary (no longer live when
// the engine stopped first), or the error.
TEST(PaneRegistry, AJoinGetsTheFirstRequestsAnswer) {
  for (bool succeeds : {true, false}) {
    DiscussionPaneRegistry registry;
    const PaneKey pane = key(1, 9);
    auto first = admit_discussion_pane(registry, pane, PaneRequestKind::Spawn, "k", std::nullopt);
    auto second = admit_discussion_pane(registry, pane, PaneRequestKind::Spawn, "k", std::nullopt);
    ASSERT_EQ(outcome(second), "Join");
    std::promise<void> waiting;
    auto joined = std::async(std::launch::async, [&] {
      // Says that the thread has started, not that it is already waiting. Both orders give the
      // same answer, because a join that comes late finds the settled state and returns at once.
      waiting.set_value();
      // A join ignores the outcome passed in, so "x" must not come back in either round.
      return register_discussion_pane(registry, std::move(*second), std::unexpected(ipc::V2CommandError::of("x")));
    });
    waiting.get_future().wait();
    // Must come before the first request registers: while the pane is Pending the stop is merely
    // noted, and a summary registered later makes it Stopped. In the failing round the pane ends
    // up Failed all the same.
    registry.note_engine_stop(pane);
    std::expected<DiscussionSummary, ipc::V2CommandError> result = summary_of("d1");
    if (!succeeds) result = std::unexpected(ipc::V2CommandError::with_detail("discussion-spawn-failed", "boom"));
    auto own = register_discussion_pane(registry, std::move(*first), result);
    auto got = within_watchdog(joined);
    if (succeeds) {
      ASSERT_TRUE(got);
      EXPECT_EQ(got->id, "d1");
      // The join reads the summary stored in the Stopped entry, which is no longer live, whereas
      // the first caller gets its own summary as it passed it in.
      EXPECT_FALSE(got->live);
      EXPECT_TRUE(own->live);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().detail, "boom");
    }
  }
}

// A spawn pending when the session is woken keeps its state until it registers, and then hears
// "stale-session".
TEST(PaneRegistry, AWakeDuringASpawnMakesItsRegistrationStale) {
  DiscussionPaneRegistry registry;
  const PaneKey pane = key(1, 9);
  auto ticket = admit_discussion_pane(registry, pane, PaneRequestKind::Spawn, "k", std::nullopt);
  auto entry = std::get<PaneAdmission::Admitted>(ticket->value).entry;
  auto woken = wake_discussion_streams(registry, 9);
  // Runs on another thread because it blocks while the spawn is Pending. It cannot retire the pane
  // before the registration does, so the answer below does not depend on timing.
  auto closed = std::async(std::launch::async, [&] { wait_discussions_closed(std::move(woken)); });
  EXPECT_EQ(outcome(register_discussion_pane(registry, std::move(*ticket), summary_of("d1"))), "stale-session");
  within_watchdog(closed);
  EXPECT_EQ(kind_of(*entry), PaneStateKind::Retired);
}

TEST(PaneRegistry, RetireDiscussionWaitsForAHeldLease) {
  DiscussionPaneRegistry registry;
  auto entry = spawned(registry, key(1, 9), summary_of("d1"));
  std::optional<PaneWorkLease> lease(std::in_place, std::move(*registry.admit(key(1, 9), "d1")));
  std::atomic<bool> returned{false};
  // This thread holds a lease of the pane, so calling retire_discussion here would wait for itself
  // for ever.
  auto retiring = std::async(std::launch::async, [&] {
    registry.retire_discussion(9, "d1");
    returned = true;
  });
  {
    auto state = entry->state.lock();
    // The retirement happens before the wait for leases, so it can be seen while the other call is
    // still blocked. The predicate is tested first, which covers a pane retired before this line
    // is reached.
    entry->state_changed.wait(state.native(), [&] { return state->kind == PaneStateKind::Retired; });
  }
  // Certain and not a matter of timing: the lease is still out, so the call cannot have returned.
  EXPECT_FALSE(returned);
  // The old lease stays valid, but the retired pane admits nothing new, so the count can only
  // fall.
  EXPECT_EQ(code_of(registry.admit(key(1, 9), "d1")), "stale-pane");
  lease.reset();
  within_watchdog(retiring);
  EXPECT_TRUE(returned);
}

}  // namespace
}  // namespace scrivlane::discussions
