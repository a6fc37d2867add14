/*
 * Deletes discussions from the owning pane, from an unbound pane and from a bound pane that does
 * not own the engine. After each call the tests look at the process, the file and the answers
 * given to later calls, which show which panes were retired and which stayed admitted.
 */
#include "discussions/commands/delete_discussion.h"

#include "discussions/commands/get_discussion.h"
#include "discussions/commands/testing/discussion_command_fixture.h"
#include "engines/discussion_persistence.h"

namespace scrivlane::discussions::commands {
namespace {

using testing::json;

class DeleteDiscussion : public testing::DiscussionCommandTest {};

TEST_F(DeleteDiscussion, FromItsPaneKillsTheEngineRemovesTheFileAndKeepsItRemoved) {
  auto engine = start_engine(record_of("d1"), 1);
  ASSERT_EQ(call(kDeleteDiscussionCommand, payload("d1")).value, json(nullptr));
  EXPECT_TRUE(engines::testing::killed_by_sigkill(*engine));
  EXPECT_FALSE(registered("d1"));
  EXPECT_FALSE(exists("d1"));
  EXPECT_EQ(call(kGetDiscussionCommand, payload("d1")).value, json({{"code", "stale-pane"}}));
  // The pane was bound once and is now retired, so it is not taken as a fresh claim.
  EXPECT_EQ(call(kDeleteDiscussionCommand, payload("d1")).value, json({{"code", "stale-pane"}}));

  // The ended turn's save writes nothing.
  ASSERT_TRUE(engines::persist_discussion(*engine->discussion));
  // The engine's discussion object outlives the delete, and saving it reports success without
  // recreating the file.
  EXPECT_FALSE(exists("d1"));
  stop_all_engines();
  expect_no_child();
}

TEST_F(DeleteDiscussion, FromAListStopsWhicheverPaneOwnsTheEngine) {
  auto engine = start_engine(record_of("l1"), 1);
  engines::testing::request_close(*engine, "distilled");  // a distill waiting for its answer
  // Pane 9 was never bound to the discussion, so it enters as a claim and may stop the engine of
  // pane 1.
  ASSERT_EQ(call(kDeleteDiscussionCommand, payload("l1", 9)).value, json(nullptr));
  EXPECT_TRUE(engines::testing::killed_by_sigkill(*engine));
  EXPECT_FALSE(exists("l1"));  // never written "distilled"
  // The close request is empty again, so the distill was dropped and not merely left unwritten.
  EXPECT_FALSE(engine->discussion->close.lock()->has_value());
  EXPECT_EQ(call(kGetDiscussionCommand, payload("l1", 1)).value, json({{"code", "stale-pane"}}));  // the owner
  EXPECT_EQ(call(kGetDiscussionCommand, payload("l1", 9)).value, json({{"code", "stale-pane"}}));  // the claim

  // A second delete from a new place: admitted, and the file is missing.
  auto again = call(kDeleteDiscussionCommand, payload("l1", 10));
  // The removal's text "rv:write-failed No such file..." reaches the caller split into a code and
  // a detail.
  EXPECT_EQ(again.value["code"], "write-failed");
  EXPECT_EQ(again.value["detail"], "No such file or directory (os error 2)");
  // The delete failed, yet the claim of pane 10 is used up.
  EXPECT_EQ(call(kGetDiscussionCommand, payload("l1", 10)).value, json({{"code", "stale-pane"}}));
  stop_all_engines();
  expect_no_child();
}

TEST_F(DeleteDiscussion, ABoundPaneMayNotDeleteAnotherPanesRunningDiscussion) {
  auto engine = start_engine(record_of("o1"), 1);
  bind(2, "o1");
  EXPECT_EQ(call(kDeleteDiscussionCommand, payload("o1", 2)).value,
            json({{"code", "stale-pane"}, {"detail", "discussion is owned by another pane"}}));
  // The refusal comes before any change: the engine runs on, the file stays and pane 2 keeps its
  // binding.
  EXPECT_TRUE(running(*engine));
  EXPECT_TRUE(exists("o1"));
  EXPECT_TRUE(panes->admit(pane(2), "o1"));  // still bound

  // Binding pane 3 to the bad id gets the call past admission, so the refusal comes from the id
  // check inside the removal.
  bind(3, "x.y");
  EXPECT_EQ(call(kDeleteDiscussionCommand, payload("x.y", 3)).value,
            json({{"code", "invalid-target"}, {"detail", "invalid discussion id"}}));
}

}  // namespace
}  // namespace scrivlane::discussions::commands
