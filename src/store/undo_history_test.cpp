#include "store/undo_history.h"

#include <gtest/gtest.h>

#include "document/parser.h"
#include "store/doc_state.h"

namespace scrivlane::store {
namespace {

using document::Document;

Document parse(std::string_view text) { return document::parse_document(text, "Book", true, base::sequential_ids()); }

TEST(UndoHistoryTest, UndoKeepsOneHundredStepsAndRollBackRestoresTheDroppedOne) {
  OpenDocument doc;
  doc.model = parse("# Book <!-- rv:01HZZZZZZZZZZZZZZZZZZZZZ0A -->\nv0\n");
  const std::string id = "01HZZZZZZZZZZZZZZZZZZZZZ0A";
  auto set_body = [&](int i) {
    Document prior = doc.model;
    doc.model.node(id)->body = "v" + std::to_string(i) + "\n";
    return push_undo_step(doc, std::move(prior));
  };
  for (int i = 1; i <= 100; ++i) EXPECT_FALSE(set_body(i).has_value());
  ASSERT_EQ(doc.undo.size(), 100u);
  EXPECT_EQ(doc.undo.front().prior_model.node(id)->body.view(), "v0\n");
  EXPECT_EQ(doc.undo.back().body_changed_ids, std::vector<std::string>{id});

  doc.redo.push_back(UndoEntry{});
  StepRollback saved{doc.redo, doc.revision, doc.dirty};
  std::optional<UndoEntry> dropped = set_body(101);
  ASSERT_TRUE(dropped.has_value());
  EXPECT_EQ(dropped->prior_model.node(id)->body.view(), "v0\n");
  EXPECT_EQ(doc.undo.size(), 100u);
  EXPECT_TRUE(doc.redo.empty());

  roll_back_step(doc, std::move(dropped), std::move(saved));
  ASSERT_EQ(doc.undo.size(), 100u);
  EXPECT_EQ(doc.undo.front().prior_model.node(id)->body.view(), "v0\n");
  EXPECT_EQ(doc.undo.back().prior_model.node(id)->body.view(), "v99\n");
  EXPECT_EQ(doc.model.node(id)->body.view(), "v100\n");
  EXPECT_EQ(doc.redo.size(), 1u);
}

TEST(UndoHistoryTest, TouchedIdsListChangedThenRemovedThenAdded) {
  OpenDocument doc;
  doc.model = parse(
      "# Book <!-- rv:01HZZZZZZZZZZZZZZZZZZZZZ0A -->\nx\n"
      "## Gone <!-- rv:01HZZZZZZZZZZZZZZZZZZZZZ0B -->\n");
  Document prior = doc.model;
  doc.model = parse(
      "# Book <!-- rv:01HZZZZZZZZZZZZZZZZZZZZZ0A -->\ny\n"
      "## New <!-- rv:01HZZZZZZZZZZZZZZZZZZZZZ0C -->\n");
  push_undo_step(doc, std::move(prior));
  EXPECT_EQ(doc.undo.back().touched_ids,
            (std::vector<std::string>{"01HZZZZZZZZZZZZZZZZZZZZZ0A", "01HZZZZZZZZZZZZZZZZZZZZZ0B",
                                      "01HZZZZZZZZZZZZZZZZZZZZZ0C"}));
}

}  // namespace
}  // namespace scrivlane::store
