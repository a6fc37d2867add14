#include "discussions/pane_registry_access_adapter.h"

#include <gtest/gtest.h>

namespace scrivlane::discussions {
namespace {

// The engines' view of the registry changes the same entries the registry's own calls do: a stop
// makes a bound pane stopped, a recovery admission is held until its share is dropped, a retire
// ends the pane, and a woken session reads as stale.
TEST(PaneRegistryAccess, ForwardsEachCallToTheRegistryByThePaneKey) {
  auto registry = std::make_shared<DiscussionPaneRegistry>();
  const PaneKey pane{"run-1", 1, 5};
  auto entry = std::make_shared<PaneEntry>(PaneState{PaneStateKind::Bound, "d1"});
  ASSERT_EQ(registry->swap_lease(pane, entry), nullptr);
  auto access = make_pane_registry_access(registry);
  const engines::V2OriginWire origin{"run-1", 1, 5};

  EXPECT_EQ(access->admit_for_recovery(engines::V2OriginWire{"run-1", 2, 5}), nullptr);
  access->note_engine_stop(origin);
  EXPECT_EQ(entry->state.lock()->kind, PaneStateKind::Stopped);
  {
    auto lease = access->admit_for_recovery(origin);
    ASSERT_NE(lease, nullptr);
    EXPECT_EQ(entry->operations.lock()->admitted, 1u);
  }
  EXPECT_EQ(entry->operations.lock()->admitted, 0u);

  access->retire_pane(origin);
  EXPECT_EQ(entry->state.lock()->kind, PaneStateKind::Retired);
  EXPECT_FALSE(access->is_session_stale(5));
  (void)wake_discussion_streams(*registry, 5);
  EXPECT_TRUE(access->is_session_stale(5));
}

}  // namespace
}  // namespace scrivlane::discussions
