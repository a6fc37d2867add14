/*
 * Puts a mutation world through verbs, text edits and history steps, then checks the model, the
 * revision, the two histories and the journal. The usual path is a verb that leaves an undo entry,
 * an edit that changes text without one, and an undo or redo that moves the entry to the other
 * history. Results are read from local copies of the open document, so a later step needs a new
 * copy to be seen. One test calls the body carrying directly on two small documents built by hand.
 */
#include "mutation/history.h"

#include <gtest/gtest.h>

#include "base/safe_counter.h"
#include "mutation/testing/mutation_world.h"

namespace scrivlane::mutation {
namespace {

using testing::CapturedAnswer;
using testing::json;
using testing::MutationWorld;
using testing::sid;

json move_down(char c) { return {{"kind", "move_down"}, {"node", sid(c)}}; }

// Types `body` into section `c` of the open model, as a body capture would.
void type(MutationWorld& w, char c, std::string body) {
  // Writes straight into the node, so neither the revision nor the undo history moves. The section
  // must exist, because the pointer is used unchecked.
  w.edit([&](store::OpenDocument& doc) { doc.model.node(sid(c))->body = std::move(body); });
}

std::string body_of(MutationWorld& w, char c) {
  // The copy has to stay alive in a local, since `node` points into it until the text is returned.
  const store::OpenDocument doc = w.doc();
  const document::Node* node = doc.model.node(sid(c));
  return node == nullptr ? "<none>" : node->body.str();
}

std::vector<std::string> children_of_title(MutationWorld& w) {
  const store::OpenDocument doc = w.doc();
  const std::vector<document::NodeId>& children = doc.model.node(sid('A'))->children;
  return {children.begin(), children.end()};
}

TEST(History, UndoRestoresTheStructureAndKeepsTextTypedSince) {
  MutationWorld w;
  ASSERT_TRUE(w.verb(move_down('B')).ok);
  type(w, 'B', "Typed after the move.\n");
  CapturedAnswer undone = w.undo();
  ASSERT_TRUE(undone.ok) << undone.value;
  // The bare snapshot.
  EXPECT_EQ(undone.value["epoch"], w.world.session());
  // The answer to an add carries the focus; a history step has none to offer.
  EXPECT_FALSE(undone.value.contains("focus"));
  // The order is the one before the move, while the body below is the one typed after it: B is not
  // among the sections whose body the move changed.
  EXPECT_EQ(children_of_title(w), (std::vector<std::string>{sid('B'), sid('C'), sid('D')}));
  EXPECT_EQ(body_of(w, 'B'), "Typed after the move.\n");
  store::OpenDocument doc = w.doc();
  // 1 at the start, 2 after the verb, 3 after the undo; the typing in between did not count.
  EXPECT_EQ(doc.revision, 3u);
  EXPECT_TRUE(doc.undo.empty());
  EXPECT_EQ(doc.redo.size(), 1u);
  EXPECT_EQ(w.undo().value, (json{{"code", "nothing-to-undo"}}));
  EXPECT_EQ(w.doc().revision, 3u);
  auto lines = w.journal_lines();
  // One line from the verb and one from the undo. The refused second undo appended nothing.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1]["ev"], "structural-undo");
  EXPECT_EQ(lines[1]["node"], "root");
  EXPECT_EQ(lines[1].size(), 3u);
}

// The merge changes the survivor's body itself, so undo must bring back the recorded text of B
// instead of carrying the merged one. D is untouched by the merge and keeps its later edit.
TEST(History, UndoOfAMergeGivesBackTheAbsorbedSectionAndTheSurvivorsOldBody) {
  MutationWorld w;
  ASSERT_TRUE(w.verb({{"kind", "merge"}, {"node", sid('B')}}).ok);
  EXPECT_EQ(body_of(w, 'C'), "<none>");
  type(w, 'D', "Third, edited.\n");
  ASSERT_TRUE(w.undo().ok);
  EXPECT_EQ(body_of(w, 'B'), "First body.\n");
  EXPECT_EQ(body_of(w, 'C'), "Second body.\n");
  EXPECT_EQ(body_of(w, 'D'), "Third, edited.\n");
  ASSERT_TRUE(w.redo().ok);
  EXPECT_EQ(body_of(w, 'C'), "<none>");
  // The merged body is B's text, a blank line, the absorbed title in bold and the absorbed text.
  // Redo takes it from the entry; carrying B's current body would give "First body." alone and
  // lose the text of C.
  EXPECT_EQ(body_of(w, 'B'), "First body.\n\n**Two**\nSecond body.\n");
  EXPECT_EQ(w.journal_lines().back()["ev"], "structural-redo");
}

TEST(History, AnAddedSectionComesBackWithItsTypedText) {
  MutationWorld w;
  CapturedAnswer added = w.verb({{"kind", "add"}, {"node", sid('D')}, {"title", "Four"}});
  ASSERT_TRUE(added.ok) << added.value;
  const std::string id = added.value["focus"];
  // The new section's id is known from the verb's focus. Undo takes the section out of the model,
  // so this text survives in the replaced model that goes onto the redo history.
  w.edit([&](store::OpenDocument& doc) { doc.model.node(id)->body = std::string("Typed in four.\n"); });
  ASSERT_TRUE(w.undo().ok);
  EXPECT_EQ(w.doc().model.node(id), nullptr);
  ASSERT_TRUE(w.redo().ok);
  ASSERT_NE(w.doc().model.node(id), nullptr);
  EXPECT_EQ(w.doc().model.node(id)->body.view(), "Typed in four.\n");
}

TEST(History, UndoUndoRedoAndTheRevisionRisesEveryTime) {
  MutationWorld w;
  ASSERT_TRUE(w.verb(move_down('B')).ok);
  ASSERT_TRUE(w.verb(move_down('B')).ok);
  ASSERT_TRUE(w.undo().ok);
  const document::Document after_first_undo = w.doc().model;
  ASSERT_TRUE(w.undo().ok);
  ASSERT_TRUE(w.redo().ok);
  store::OpenDocument doc = w.doc();
  // The second undo and the redo cancel out, so the model equals the one after the first undo. The
  // revision still counts each step: 1 + 2 verbs + 3 steps = 6.
  EXPECT_EQ(doc.model, after_first_undo);
  EXPECT_EQ(doc.revision, 6u);
  EXPECT_EQ(doc.redo.size(), 1u);
  EXPECT_EQ(doc.undo.size(), 1u);

  // A step back to a structure equal to the saved one still leaves the document dirty.
  w.edit([](store::OpenDocument& d) { d.dirty = false; });
  ASSERT_TRUE(w.undo().ok);
  EXPECT_TRUE(w.doc().dirty);
}

TEST(History, TheLastRevisionLeavesTheEntryInItsHistory) {
  MutationWorld w;
  ASSERT_TRUE(w.verb(move_down('B')).ok);
  w.edit([](store::OpenDocument& doc) { doc.revision = base::kMaxSafeInteger; });
  const store::OpenDocument before = w.doc();
  const json exhausted = {{"code", "invalid-target"}, {"detail", "model revision exhausted"}};
  // The step needs revision + 1, which would pass the limit, so it is refused before the entry
  // leaves the undo history.
  EXPECT_EQ(w.undo().value, exhausted);
  store::OpenDocument after = w.doc();
  EXPECT_EQ(after.model, before.model);
  EXPECT_EQ(after.undo.size(), 1u);
  EXPECT_TRUE(after.redo.empty());
  // The revision is lowered for one successful undo, which fills the redo history, and raised
  // again to meet the same refusal from redo.
  w.edit([](store::OpenDocument& doc) { doc.revision = 5; });
  ASSERT_TRUE(w.undo().ok);
  w.edit([](store::OpenDocument& doc) { doc.revision = base::kMaxSafeInteger; });
  EXPECT_EQ(w.redo().value, exhausted);
  EXPECT_EQ(w.doc().redo.size(), 1u);
}

TEST(History, AHundredStepsGoBackAndForthAndTheHistoriesNeverHoldMore) {
  MutationWorld w;
  const document::Document start = w.doc().model;
  // B and C take turns, so the section being moved has a neighbour below it each time and no verb
  // is refused.
  for (int i = 0; i < 105; ++i) ASSERT_TRUE(w.verb(move_down(i % 2 == 0 ? 'B' : 'C')).ok) << i;
  const document::Document end = w.doc().model;
  // 105 verbs against a bound of 100: the five oldest entries are gone, and a hundred undos stop
  // at the structure after the fifth move.
  EXPECT_EQ(w.doc().undo.size(), 100u);
  for (int i = 0; i < 100; ++i) {
    ASSERT_TRUE(w.undo().ok) << i;
    store::OpenDocument doc = w.doc();
    EXPECT_LE(doc.undo.size() + doc.redo.size(), 100u);
  }
  EXPECT_EQ(w.undo().value, (json{{"code", "nothing-to-undo"}}));
  for (int i = 0; i < 100; ++i) {
    ASSERT_TRUE(w.redo().ok) << i;
    EXPECT_LE(w.doc().undo.size() + w.doc().redo.size(), 100u);
  }
  EXPECT_EQ(w.redo().value, (json{{"code", "nothing-to-redo"}}));
  EXPECT_EQ(w.doc().model, end);
  // 1 at the start, 105 verbs and 200 steps make 306. The two refused steps add nothing.
  EXPECT_EQ(w.doc().revision, 1u + 105 + 200);
}

// A body typed open at the end of the text would stand before another section once the step puts
// the structure back: the step is refused, naming the open block and the section it would hide,
// the entry stays in its history, and the model stays what the file reads back.
TEST(History, AStepThatWouldHideASectionBehindAnOpenBlockIsRefused) {
  constexpr std::string_view kTwo =
      "# Book <!-- rv:01HZZZZZZZZZZZZZZZZZZZZZ0A -->\n"
      "## One <!-- rv:01HZZZZZZZZZZZZZZZZZZZZZ0B -->\n"
      "First body.\n"
      "## Two <!-- rv:01HZZZZZZZZZZZZZZZZZZZZZ0C -->\n"
      "Second body.\n";
  struct Case {
    bool undo;
    const char* open;
    std::string detail;
  };
  // Moving Two up gives the order Two, One. For undo, One is then last and is typed open; undo
  // would put it before Two again. For redo, the move is first undone, Two is last and typed open,
  // and redo would put it before One.
  const Case cases[] = {
      {true, "```\nopen\n", "「One」 ends inside an open code block: undo would hide 「Two」"},
      {true, "<!--\nopen\n", "「One」 ends inside an open comment: undo would hide 「Two」"},
      {false, "```\nopen\n", "「Two」 ends inside an open code block: redo would hide 「One」"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.detail);
    MutationWorld w(kTwo);
    ASSERT_TRUE(w.verb({{"kind", "move_up"}, {"node", sid('C')}}).ok);
    if (!c.undo) {
      ASSERT_TRUE(w.undo().ok);
    }
    // The last section of the text is typed open: nothing follows it yet.
    const std::string last = c.undo ? sid('B') : sid('C');
    CapturedAnswer typed = w.capture_body(last, c.open);
    ASSERT_TRUE(typed.ok) << typed.value;
    // The capture must reach the model, or the step would have no open block to meet.
    ASSERT_EQ(typed.value["status"], "modeled") << typed.value;
    const store::OpenDocument before = w.doc();

    CapturedAnswer step = c.undo ? w.undo() : w.redo();
    EXPECT_FALSE(step.ok);
    EXPECT_EQ(step.value, (json{{"code", "verb-invariant"}, {"detail", c.detail}}));
    const store::OpenDocument after = w.doc();
    EXPECT_EQ(after.revision, before.revision);
    EXPECT_EQ(after.undo.size(), before.undo.size());
    EXPECT_EQ(after.redo.size(), before.redo.size());
    EXPECT_EQ(testing::model_difference(after.model, before.model), "");
    // Checked first because back() on an empty history is undefined.
    ASSERT_FALSE(c.undo ? after.undo.empty() : after.redo.empty());
    const store::UndoEntry& kept = c.undo ? after.undo.back() : after.redo.back();
    // The entry must still hold the text from before the typing. A refused step that left the
    // carried body in it would lose that text for the next try.
    EXPECT_EQ(kept.prior_model.node(last)->body.view(), c.undo ? "First body.\n" : "Second body.\n");

    // A verb on the section that stayed visible reads back as the file does.
    ASSERT_TRUE(w.verb({{"kind", "status"}, {"node", c.undo ? sid('C') : sid('B')}}).ok);
    const store::OpenDocument now = w.doc();
    EXPECT_EQ(testing::model_difference(testing::reloaded(now.model, now.root_title), now.model), "");
  }
}

// Carried bodies that close their blocks need no second read; one that ends without its line break
// before another section takes it from the re-read, as the file reads it.
TEST(History, ACarriedBodyWithoutItsLineBreakReadsBackAfterTheStep) {
  MutationWorld w;
  ASSERT_TRUE(w.verb({{"kind", "move_after"}, {"node", sid('B')}, {"target", sid('D')}}).ok);  // One is last
  ASSERT_EQ(w.capture_body(sid('B'), "No line break").value["status"], "modeled");
  ASSERT_TRUE(w.undo().ok);
  const store::OpenDocument doc = w.doc();
  EXPECT_EQ(body_of(w, 'B'), "No line break\n");
  EXPECT_EQ(testing::model_difference(testing::reloaded(doc.model, doc.root_title), doc.model), "");
}

// Covers the four cases: "a" is in both and unchanged, so it takes the new body; "b" is listed as
// changed and "c" is missing from the current document, so both keep the old one; "d" is only in
// the current document and must not be added.
TEST(CarryCurrentBodies, TakesCurrentBodiesExceptChangedAndMissingOnes) {
  document::Document restored;
  document::Document current;
  for (const char* id : {"a", "b", "c"})
    document::insert_node(restored, document::Node{.id = id, .body = std::string("old ") + id});
  for (const char* id : {"a", "b", "d"})
    document::insert_node(current, document::Node{.id = id, .body = std::string("new ") + id});
  const std::vector<std::string> changed = {"b"};
  carry_current_bodies(restored, current, changed);
  EXPECT_EQ(restored.nodes.get("a")->body.view(), "new a");
  EXPECT_EQ(restored.nodes.get("b")->body.view(), "old b");
  EXPECT_EQ(restored.nodes.get("c")->body.view(), "old c");
  EXPECT_FALSE(restored.nodes.contains("d"));
}

}  // namespace
}  // namespace scrivlane::mutation
