/*
 * Runs the graveyard command through a MutationWorld and then inspects the document, the undo
 * history and the journal it leaves. The success tests follow a section into the graveyard and
 * back; the refusal tests check that a failed command leaves no half-made graveyard, revision or
 * undo step. The last two cover the edges: the revision limit and a journal that cannot be
 * written.
 */
#include "mutation/graveyard.h"

#include <gtest/gtest.h>

#include "base/safe_counter.h"
#include "journal/last_journal_error.h"
#include "mutation/testing/mutation_world.h"

namespace scrivlane::mutation {
namespace {

using testing::CapturedAnswer;
using testing::json;
using testing::MutationWorld;
using testing::sid;

// The tests name these nodes by the last letter of their id. Under the title A stand B with its
// child C, the inbox D and the graveyard E, which holds F, which in turn holds G.
constexpr std::string_view kWithSpecials =
    "# Book <!-- rv:01HZZZZZZZZZZZZZZZZZZZZZ0A -->\n"
    "## One <!-- rv:01HZZZZZZZZZZZZZZZZZZZZZ0B -->\n"
    "First body.\n"
    "### Inner <!-- rv:01HZZZZZZZZZZZZZZZZZZZZZ0C -->\n"
    "## 收集箱 <!-- rv:01HZZZZZZZZZZZZZZZZZZZZZ0D aside role=inbox -->\n"
    "## 坟场 <!-- rv:01HZZZZZZZZZZZZZZZZZZZZZ0E aside role=grave -->\n"
    "### Gone <!-- rv:01HZZZZZZZZZZZZZZZZZZZZZ0F -->\n"
    "#### Deeper <!-- rv:01HZZZZZZZZZZZZZZZZZZZZZ0G -->\n";

TEST(Graveyard, TheFirstMoveMakesTheGraveyardAndOneUndoTakesItAway) {
  MutationWorld w;
  // A copy from before the command, compared later with the undo step and with the children after
  // the undo.
  const document::Document before = w.doc().model;
  CapturedAnswer answer = w.graveyard(sid('C'));
  ASSERT_TRUE(answer.ok) << answer.value;
  EXPECT_EQ(answer.value["focus"], sid('C'));
  store::OpenDocument doc = w.doc();
  std::optional<std::string> grave = document::find_role_node(doc.model, document::NodeRole::Grave);
  ASSERT_TRUE(grave);
  EXPECT_EQ(doc.model.node(*grave)->title, "坟场");
  EXPECT_TRUE(doc.model.node(*grave)->aside);
  // The new graveyard hangs under the title node A and not under the root.
  EXPECT_EQ(doc.model.node(*grave)->parent, sid('A'));
  EXPECT_EQ(doc.model.node(sid('C'))->parent, *grave);
  EXPECT_EQ(doc.model.node(sid('C'))->body.view(), "Second body.\n");
  EXPECT_EQ(doc.revision, 2u);
  EXPECT_TRUE(doc.dirty);
  ASSERT_EQ(doc.undo.size(), 1u);
  // The step holds the model from before the graveyard existed, which is why a single undo removes
  // the graveyard and puts the section back together.
  EXPECT_EQ(doc.undo.back().prior_model, before);
  auto lines = w.journal_lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["ev"], "verb");
  EXPECT_EQ(lines[0]["node"], sid('C'));
  EXPECT_EQ(lines[0]["verb"], "graveyard");

  ASSERT_TRUE(w.undo().ok);
  EXPECT_FALSE(document::find_role_node(w.doc().model, document::NodeRole::Grave));
  EXPECT_EQ(w.doc().model.node(sid('A'))->children, before.node(sid('A'))->children);
}

TEST(Graveyard, RefusalsComeInTheirOrderAndLeaveNothingBehind) {
  MutationWorld w(kWithSpecials);
  // D and E are refused for their own role. F is a child of the graveyard and G a grandchild, so
  // the check has to look at all ancestors and not just the parent.
  const struct {
    char node;
    json answer;
  } cases[] = {
      {'D', {{"code", "role-node-fixed"}}},
      {'E', {{"code", "role-node-fixed"}}},
      {'F', {{"code", "already-in-graveyard"}}},
      {'G', {{"code", "already-in-graveyard"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(w.graveyard(sid(c.node)).value, c.answer) << c.node;
  // The extra parentheses keep the macro from splitting its arguments at the comma inside the
  // braces.
  EXPECT_EQ(w.graveyard("root").value, (json{{"code", "root-fixed"}}));
  EXPECT_EQ(w.doc().revision, 1u);
  EXPECT_TRUE(w.doc().undo.empty());
  EXPECT_TRUE(w.journal_lines().empty());

  // The section moves with its subtree.
  ASSERT_TRUE(w.graveyard(sid('B')).ok);
  // Only the moved section gets a new parent; C still hangs under B and travels with it.
  EXPECT_EQ(w.doc().model.node(sid('B'))->parent, sid('E'));
  EXPECT_EQ(w.doc().model.node(sid('C'))->parent, sid('B'));
}

TEST(Graveyard, AnUnknownSectionIsTheMoveVerbsRefusalWithNoGraveyardLeft) {
  MutationWorld w;
  // This id gets past the role check and is refused only after a graveyard was made in the
  // separate model, so the checks below show that this model was thrown away.
  EXPECT_EQ(w.graveyard("01HZZZZZZZZZZZZZZZZZZZZZ9Z").value["code"], "unknown-node");
  store::OpenDocument doc = w.doc();
  EXPECT_FALSE(document::find_role_node(doc.model, document::NodeRole::Grave));
  EXPECT_EQ(doc.revision, 1u);
  EXPECT_TRUE(doc.undo.empty());
}

TEST(Graveyard, TheTitleNodeIsRefusedByTheMoveVerbWithNoGraveyardLeft) {
  MutationWorld w;
  CapturedAnswer answer = w.graveyard(sid('A'));
  // The inbox and the graveyard get this same code from the earlier role check, so the answer
  // alone does not tell which step refused.
  EXPECT_EQ(answer.value["code"], "role-node-fixed") << answer.value;
  EXPECT_FALSE(document::find_role_node(w.doc().model, document::NodeRole::Grave));
  EXPECT_TRUE(w.doc().undo.empty());
}

TEST(Graveyard, TheLastRevisionIsTakenThenRefused) {
  MutationWorld w;
  // One below the limit: the first move lands exactly on the largest revision, and the second
  // finds no number left.
  w.edit([](store::OpenDocument& doc) { doc.revision = base::kMaxSafeInteger - 1; });
  ASSERT_TRUE(w.graveyard(sid('B')).ok);
  const store::OpenDocument before = w.doc();
  EXPECT_EQ(before.revision, base::kMaxSafeInteger);
  // The inner error is a plain text without a code, so it reaches the page as the fallback code
  // with the whole text as detail.
  EXPECT_EQ(w.graveyard(sid('D')).value, (json{{"code", "invalid-target"}, {"detail", "model revision exhausted"}}));
  const store::OpenDocument after = w.doc();
  EXPECT_EQ(after.model, before.model);
  // The one step belongs to the first move; the refused second move added none.
  EXPECT_EQ(after.undo.size(), 1u);
}

TEST(Graveyard, AFailedJournalLineIsTheNextBatchWarning) {
  MutationWorld w;
  (void)journal::take_last_journal_error();
  // A plain file takes the place where the journal's directory would go, so creating that
  // directory fails. The temporary stream closes at the end of this statement, before the move
  // runs.
  std::ofstream(std::filesystem::path(w.world.source()).parent_path() / "Book.rv") << "x";
  // The move succeeds all the same; the journal failure shows up only in the stored error, which
  // was cleared above so that it can come from this move alone.
  ASSERT_TRUE(w.graveyard(sid('B')).ok);
  std::optional<std::string> warning = journal::take_last_journal_error();
  ASSERT_TRUE(warning);
  EXPECT_TRUE(warning->starts_with("cannot create sidecar dir: ")) << *warning;
}

}  // namespace
}  // namespace scrivlane::mutation
