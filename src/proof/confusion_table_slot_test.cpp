#include "proof/confusion_table_slot.h"

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace scrivlane::proof {
namespace {

TEST(ConfusionTableSlotTest, ConcurrentFirstUsersWaitForOneBuild) {
  std::atomic<int> builds{0};
  ConfusionTableSlot slot([&builds] {
    ++builds;
    // Holds the first build open long enough for the other users to arrive while it runs.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return merge_confusion_table("甲 => 乙\n", std::nullopt);
  });
  std::vector<std::shared_ptr<const ConfusionTable>> seen(8);
  std::vector<std::thread> users;
  for (size_t i = 0; i < seen.size(); ++i) users.emplace_back([&, i] { seen[i] = slot.current(); });
  for (std::thread& t : users) t.join();
  EXPECT_EQ(builds.load(), 1);
  for (const auto& table : seen) {
    ASSERT_EQ(table, seen[0]);
    ASSERT_EQ(table->entries.size(), 1u);
  }
}

TEST(ConfusionTableSlotTest, AReplacedTableStaysWithTheCheckThatHoldsIt) {
  int builds = 0;
  ConfusionTableSlot slot([&builds] {
    ++builds;
    return merge_confusion_table("甲 => 乙\n", std::nullopt);
  });
  // A replace before any use fills the slot first, as a first use would.
  slot.replace(std::make_shared<const ConfusionTable>(merge_confusion_table("丙 => 丁\n", std::nullopt)));
  EXPECT_EQ(builds, 1);
  std::shared_ptr<const ConfusionTable> held = slot.current();
  slot.replace(std::make_shared<const ConfusionTable>(merge_confusion_table("戊 => 己\n", std::nullopt)));
  EXPECT_EQ(held->entries.at(0).wrong, "丙");
  EXPECT_EQ(slot.current()->entries.at(0).wrong, "戊");
  EXPECT_EQ(builds, 1);
}

}  // namespace
}  // namespace scrivlane::proof
