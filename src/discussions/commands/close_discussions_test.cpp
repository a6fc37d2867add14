/*
 * Runs both close commands against real engine processes and checks three things after each:
 * whether the process was killed, what the discussion's file says, and what later calls from the
 * same pane or session are answered. Pane numbers in the payloads tell owners from bystanders, and
 * pane 1 is the one used when a payload names none.
 */
#include "discussions/commands/close_discussions.h"

#include "discussions/commands/get_discussion.h"
#include "discussions/commands/list_discussions.h"
#include "discussions/commands/testing/discussion_command_fixture.h"

namespace scrivlane::discussions::commands {
namespace {

using testing::json;

class CloseDiscussions : public testing::DiscussionCommandTest {
 protected:
  // Reads the counter from the runtime shared under the discussion's file path, which exists
  // without an engine too.
  uint64_t stops(const std::string& id) { return engines::discussion_runtime(path_of(id))->stop_count.load(); }
  json session_payload() const { return {{"session", world.session()}}; }
};

TEST_F(CloseDiscussions, CloseStopsTheOwnedEngineAndRetiresThePane) {
  auto engine = start_engine(record_of("c1"), 1);
  ASSERT_EQ(call(kCloseDiscussionCommand, payload("c1")).value, json(nullptr));
  EXPECT_TRUE(engines::testing::killed_by_sigkill(*engine));
  EXPECT_FALSE(registered("c1"));
  EXPECT_EQ(on_disk("c1").state, "open");
  // A retired pane is refused at admission, with a bare code. The ownership refusal in the next
  // test has the same code but adds a detail.
  EXPECT_EQ(call(kCloseDiscussionCommand, payload("c1")).value, json({{"code", "stale-pane"}}));
  EXPECT_EQ(call(kGetDiscussionCommand, payload("c1")).value, json({{"code", "stale-pane"}}));

  // A distill waiting for the stopped engine's answer is applied without a summary.
  auto distilling = start_engine(record_of("c2"), 2);
  engines::testing::request_close(*distilling, "distilled");
  ASSERT_EQ(call(kCloseDiscussionCommand, payload("c2", 2)).value, json(nullptr));
  const auto closed = on_disk("c2");
  EXPECT_EQ(closed.state, "distilled");
  EXPECT_TRUE(closed.closed_at);
  EXPECT_FALSE(closed.summary);

  // Without an engine: nothing but the stop count.
  place(record_of("c3"));
  bind(3, "c3");
  // The count is compared with its earlier value, since stopping must raise it by one even when
  // there is no engine to kill.
  const uint64_t before = stops("c3");
  ASSERT_EQ(call(kCloseDiscussionCommand, payload("c3", 3)).value, json(nullptr));
  EXPECT_EQ(stops("c3"), before + 1);
  // The unchanged time shows that a close without an engine or a pending request does not update
  // the record.
  EXPECT_EQ(on_disk("c3").updated_at, "2026-01-01T00:00:00Z");
  stop_all_engines();
  expect_no_child();
}

TEST_F(CloseDiscussions, CloseFromAPaneThatDoesNotOwnTheEngineChangesNothing) {
  auto engine = start_engine(record_of("f1"), 1);
  bind(2, "f1");
  // Pane 2 is bound to the discussion, so it passes admission; the refusal comes from the engine
  // belonging to pane 1.
  EXPECT_EQ(call(kCloseDiscussionCommand, payload("f1", 2)).value,
            json({{"code", "stale-pane"}, {"detail", "discussion is owned by another pane"}}));
  EXPECT_TRUE(running(*engine));
  EXPECT_TRUE(panes->admit(pane(2), "f1"));  // not retired
}

TEST_F(CloseDiscussions, CloseAllEndsEveryPaneAndEngineOfTheSessionForGood) {
  auto a = start_engine(record_of("a1"), 1);
  auto b = start_engine(record_of("b1"), 2);
  // Only b1 has a pending request, so the teardown must settle b1 as discarded and leave a1 open.
  engines::testing::request_close(*b, "discarded");
  ASSERT_EQ(call(kCloseAllDiscussionsCommand, session_payload()).value, json(nullptr));
  EXPECT_TRUE(engines::testing::killed_by_sigkill(*a));
  EXPECT_TRUE(engines::testing::killed_by_sigkill(*b));
  EXPECT_FALSE(registered("a1"));
  EXPECT_FALSE(registered("b1"));
  EXPECT_EQ(on_disk("a1").state, "open");
  EXPECT_EQ(on_disk("b1").state, "discarded");
  stop_all_engines();
  expect_no_child();

  EXPECT_EQ(call(kGetDiscussionCommand, payload("a1")).value, json({{"code", "stale-session"}}));
  // Pane 7 was never bound, yet the answer is the same: the stale session is reported ahead of
  // anything about the pane.
  EXPECT_EQ(call(kGetDiscussionCommand, payload("a1", 7)).value, json({{"code", "stale-session"}}));
  // Listing still works on the sealed session, and both discussions are still there because
  // closing removes no file.
  auto listed = call(kListDiscussionsCommand, session_payload());
  ASSERT_TRUE(listed.ok) << listed.value;
  EXPECT_EQ(listed.value.size(), 2u);
  EXPECT_EQ(call(kCloseAllDiscussionsCommand, session_payload()).value, json(nullptr));  // again: nothing left
}

}  // namespace
}  // namespace scrivlane::discussions::commands
