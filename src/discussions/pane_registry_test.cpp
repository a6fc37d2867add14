#include "discussions/pane_registry.h"

#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

namespace scrivlane::discussions {
namespace {

PaneKey key(uint64_t sequence, uint64_t session) { return PaneKey{"run-1", sequence, session}; }

std::shared_ptr<PaneEntry> add(DiscussionPaneRegistry& registry, const PaneKey& pane, PaneStateKind kind,
                               std::optional<std::string> id = "d1") {
  auto entry = std::make_shared<PaneEntry>(PaneState{kind, std::move(id)});
  EXPECT_EQ(registry.swap_lease(pane, entry), nullptr);
  return entry;
}

PaneStateKind kind_of(PaneEntry& entry) { return entry.state.lock()->kind; }
bool closing(PaneEntry& entry) { return entry.operations.lock()->closing; }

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
    failed->state.lock()->error = ipc::V2CommandError::with_detail("engine-launch", "no agent");
  }
  {
    auto lease = registry.admit(key(1, 5), "d1");
    ASSERT_TRUE(lease);
    EXPECT_EQ(bound->operations.lock()->admitted, 1u);
  }
  EXPECT_EQ(bound->operations.lock()->admitted, 0u);
  EXPECT_EQ(code_of(registry.admit(key(1, 5), "d2")), "pane-instance-conflict");
  EXPECT_EQ(code_of(registry.admit(key(2, 5), "d1")), "pane-instance-conflict");
  EXPECT_EQ(code_of(registry.admit(key(3, 5), "d1")), "stale-pane");
  EXPECT_EQ(code_of(registry.admit(key(9, 5), "d1")), "stale-pane");
  EXPECT_EQ(registry.admit(key(4, 5), "d1").error().detail, "no agent");
  EXPECT_EQ(code_of(registry.admit(key(1, 6), "d1")), "stale-pane");  // the session is part of the key
  registry.retire_pane(key(1, 5));
  EXPECT_EQ(kind_of(*bound), PaneStateKind::Retired);
  EXPECT_EQ(code_of(registry.admit(key(1, 5), "d1")), "stale-pane");
}

TEST(PaneRegistry, WakeSealsTheSessionOnceAndLeavesAPendingPanePendingButClosing) {
  DiscussionPaneRegistry registry;
  auto bound = add(registry, key(1, 5), PaneStateKind::Bound);
  auto pending = add(registry, key(2, 5), PaneStateKind::Pending, std::nullopt);
  auto other = add(registry, key(1, 6), PaneStateKind::Bound);
  EXPECT_FALSE(registry.session_entries(5));  // not stale yet: nothing to tear down

  auto woken = wake_discussion_streams(registry, 5);
  ASSERT_EQ(woken.size(), 2u);
  EXPECT_EQ(kind_of(*bound), PaneStateKind::Retired);
  EXPECT_FALSE(bound->state.lock()->discussion_id);
  EXPECT_EQ(kind_of(*pending), PaneStateKind::Pending);
  EXPECT_TRUE(closing(*bound) && closing(*pending));
  EXPECT_EQ(kind_of(*other), PaneStateKind::Bound);
  EXPECT_FALSE(closing(*other));
  EXPECT_TRUE(registry.is_session_stale(5));
  EXPECT_FALSE(registry.is_session_stale(6));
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
  std::optional<PaneWorkLease> lease(std::in_place, std::move(*registry.admit(key(1, 7), "d1")));
  auto woken = wake_discussion_streams(registry, 7);
  EXPECT_EQ(code_of(registry.admit(key(1, 7), "d1")), "stale-session");

  std::atomic<bool> done{false};
  std::thread waiter([&] {
    wait_discussions_closed(std::move(woken));
    done = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(done);  // the turn still holds its lease
  lease.reset();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(done);  // the spawn has not settled
  {
    auto state = spawning->state.lock();
    *state = PaneState{PaneStateKind::Bound, "d2", std::nullopt};
    spawning->state_changed.notify_all();
  }
  waiter.join();
  EXPECT_TRUE(done);
  EXPECT_EQ(kind_of(*spawning), PaneStateKind::Retired);
  EXPECT_EQ(kind_of(*busy), PaneStateKind::Retired);
  EXPECT_EQ(busy->operations.lock()->admitted, 0u);
}

}  // namespace
}  // namespace scrivlane::discussions
