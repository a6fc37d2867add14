/*
 * Runs the saving of discussion records against a temporary folder, with a manual clock for the
 * time stamps and a fault plan for a failing rename. The tests reach the tombstone and the io lock
 * through discussion_runtime, which gives them the same runtime that persist_discussion looks up
 * for the path.
 */
#include "engines/discussion_persistence.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include "base/time.h"
#include "platform/fault_plan.h"
#include "platform/testing/temp_dir.h"

namespace scrivlane::engines {
namespace {

using platform::testing::read_text;
using platform::testing::TempDir;

TEST(DiscussionRuntime, OneRecordPerPathHoweverSpelled) {
  // The doubled slash must not lead to a second runtime, or two spellings of one file would have
  // separate io locks and tombstones.
  EXPECT_EQ(discussion_runtime("/x/d/a.json"), discussion_runtime("/x//d/a.json"));
  EXPECT_NE(discussion_runtime("/x/d/a.json"), discussion_runtime("/x/d/b.json"));
  LiveDiscussion live("/x/d/a.json", "/x/B.md", {});
  EXPECT_EQ(live.committed_turn_revision, discussion_runtime("/x/d/a.json")->committed_turn_revision);
}

TEST(DiscussionPersistence, PersistStampsWritesAndRespectsTheTombstone) {
  TempDir dir;
  // Milliseconds since the Unix epoch; this value is the leap day 2000-02-29T00:00:00Z expected
  // below.
  base::ManualClock clock(951782400000);
  base::ScopedClock scoped(clock);
  const std::string path = dir / "Book.rv/discussions/d1.json";
  LiveDiscussion live(path, dir / "Book.md", {.id = "d1", .anchor = "A", .mode = "chat", .state = "open"});

  ASSERT_TRUE(persist_discussion(live));  // creates the folders
  auto read = discussions::record::DiscussionFile::from_json_slice(read_text(path));
  ASSERT_TRUE(read);
  EXPECT_EQ(read->updated_at, "2000-02-29T00:00:00Z");

  auto runtime = discussion_runtime(path);
  // Sets the tombstone by hand; removing the file next matters, because a file that is found
  // clears it.
  runtime->io_lock.lock()->deleted = true;
  ASSERT_EQ(::unlink(path.c_str()), 0);
  ASSERT_TRUE(persist_discussion(live));  // deleted by this process: nothing written
  EXPECT_EQ(::access(path.c_str(), F_OK), -1);
  dir.write("Book.rv/discussions/d1.json", "{}");  // the file came back: the tombstone clears
  ASSERT_TRUE(persist_discussion(live));
  EXPECT_FALSE(runtime->io_lock.lock()->deleted);
  EXPECT_TRUE(discussions::record::DiscussionFile::from_json_slice(read_text(path)));

  const std::string before = read_text(path);
  clock.set(4107542399000);
  {
    platform::ScopedFaultPlan plan;
    // With the rename failing, the new bytes never take the place of the old file.
    plan.fail(platform::FileOp::Rename);
    auto failed = persist_discussion(live);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().text(), "rv:write-failed Input/output error (os error 5)");
  }
  EXPECT_EQ(read_text(path), before);
  // The staging name is the record's path plus ".tmp~" here, because the path already ends in
  // ".json".
  EXPECT_EQ(::access((path + ".tmp~").c_str(), F_OK), -1);
  EXPECT_EQ(live.record.lock()->updated_at, "2100-02-28T23:59:59Z");  // kept although the write failed
}

TEST(DiscussionPersistence, PoisonedLocksWriteNothing) {
  TempDir dir;
  const std::string path = dir / "d/p.json";
  LiveDiscussion live(path, dir / "B.md", {.id = "p"});
  // Leaving the block by an exception while the guard is held is what poisons the lock.
  try {
    auto held = live.record.lock();
    throw 1;
  } catch (int) {
  }
  EXPECT_EQ(persist_discussion(live).error().text(), "discussion state lock poisoned");
  live.record.clear_poison();
  auto runtime = discussion_runtime(path);
  try {
    auto held = runtime->io_lock.lock();
    throw 1;
  } catch (int) {
  }
  EXPECT_EQ(persist_discussion(live).error().text(), "discussion io lock poisoned");
  runtime->io_lock.clear_poison();
  // Both attempts ended at a lock, before anything was written.
  EXPECT_EQ(::access(path.c_str(), F_OK), -1);
}

}  // namespace
}  // namespace scrivlane::engines
