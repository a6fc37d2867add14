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
  w.edit([&](store::OpenDocument& doc) { doc.model.node(sid(c))->body = std::move(body); });
}

std::string body_of(MutationWorld& w, char c) {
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
  EXPECT_FALSE(undone.value.contains("focus"));
  EXPECT_EQ(children_of_title(w), (std::vector<std::string>{sid('B'), sid('C'), sid('D')}));
  EXPECT_EQ(body_of(w, 'B'), "Typed after the move.\n");
  store::OpenDocument doc = w.doc();
  EXPECT_EQ(doc.revision, 3u);
  EXPECT_TRUE(doc.undo.empty());
  EXPECT_EQ(doc.redo.size(), 1u);
  EXPECT_EQ(w.undo().value, (json{{"code", "nothing-to-undo"}}));
  EXPECT_EQ(w.doc().revision, 3u);
  auto lines = w.journal_lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1]["ev"], "structural-undo");
  EXPECT_EQ(lines[1]["node"], "root");
  EXPECT_EQ(lines[1].size(), 3u);
}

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
  EXPECT_EQ(body_of(w, 'B'), "First body.\n\n**Two**\nSecond body.\n");
  EXPECT_EQ(w.journal_lines().back()["ev"], "structural-redo");
}

TEST(History, AnAddedSectionComesBackWithItsTypedText) {
  MutationWorld w;
  CapturedAnswer added = w.verb({{"kind", "add"}, {"node", sid('D')}, {"title", "Four"}});
  ASSERT_TRUE(added.ok) << added.value;
  const std::string id = added.value["focus"];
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
  EXPECT_EQ(w.undo().value, exhausted);
  store::OpenDocument after = w.doc();
  EXPECT_EQ(after.model, before.model);
  EXPECT_EQ(after.undo.size(), 1u);
  EXPECT_TRUE(after.redo.empty());
  w.edit([](store::OpenDocument& doc) { doc.revision = 5; });
  ASSERT_TRUE(w.undo().ok);
  w.edit([](store::OpenDocument& doc) { doc.revision = base::kMaxSafeInteger; });
  EXPECT_EQ(w.redo().value, exhausted);
  EXPECT_EQ(w.doc().redo.size(), 1u);
}

TEST(History, AHundredStepsGoBackAndForthAndTheHistoriesNeverHoldMore) {
  MutationWorld w;
  const document::Document start = w.doc().model;
  for (int i = 0; i < 105; ++i) ASSERT_TRUE(w.verb(move_down(i % 2 == 0 ? 'B' : 'C')).ok) << i;
  const document::Document end = w.doc().model;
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
  EXPECT_EQ(w.doc().revision, 1u + 105 + 200);
}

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
