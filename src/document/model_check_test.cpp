/*
 * Exercises the check and the creation of special sections on small texts parsed with sequential
 * ids. The creation tests cover where a new section lands, the early return when one exists, and
 * the refusal when an open fence takes it in. The last test builds edited models by hand and pairs
 * them with a true re-read or with an older model standing in for one, which reaches each wording
 * of the refusal.
 */
#include "document/model_check.h"

#include <gtest/gtest.h>

#include "document/node_marker.h"
#include "document/outline_ops.h"
#include "document/parser.h"
#include "document/reparse.h"

namespace scrivlane::document {
namespace {

Document parse(std::string_view text) { return parse_document(text, "Book", true, base::sequential_ids()); }

// The refusal's text, or "passed" when the check passed.
std::string refusal(const base::Result<void>& checked) { return checked ? "passed" : checked.error().text(); }

// The parent is the title node and the level follows its last child. With "## A" and "## B" the
// root has two children, so there is no title: the inbox goes under the root at B's level 2. The
// lone "###### Deep" is not at level 1 either, so the root is the parent again and the level is 6.
TEST(ModelCheck, SpecialSectionLevels) {
  struct Case {
    const char* name;
    std::string text;
    std::string parent;
    int level;
  } cases[] = {
      {"title with level-2 children",
       "# Book <!-- rv:01HZZZZZZZZZZZZZZZZZZZZZ0A -->\n## A <!-- rv:01HZZZZZZZZZZZZZZZZZZZZZ0B -->\n",
       "01HZZZZZZZZZZZZZZZZZZZZZ0A", 2},
      {"title with a level-3 last child",
       "# Book <!-- rv:01HZZZZZZZZZZZZZZZZZZZZZ0A -->\n### A <!-- rv:01HZZZZZZZZZZZZZZZZZZZZZ0B -->\n",
       "01HZZZZZZZZZZZZZZZZZZZZZ0A", 3},
      {"childless title", "# Book <!-- rv:01HZZZZZZZZZZZZZZZZZZZZZ0A -->\n", "01HZZZZZZZZZZZZZZZZZZZZZ0A", 2},
      {"no level-1 title", "## A <!-- rv:01HZZZZZZZZZZZZZZZZZZZZZ0B -->\n## B <!-- rv:01HZZZZZZZZZZZZZZZZZZZZZ0C -->\n",
       "root", 2},
      {"empty document", "", "root", 1},
      {"no title, root's last child at level 6", "###### Deep <!-- rv:01HZZZZZZZZZZZZZZZZZZZZZ0A -->\n", "root", 6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Document model = parse(c.text);
    // Copies share nodes until one is written, so comparing with this copy shows that the edit
    // inside ensure_special_nodes did not reach `model`.
    Document untouched = model;
    auto made = ensure_special_nodes(model, NodeRole::Inbox, "收集箱", "Book", base::sequential_ids(1, 900));
    // ASSERT leaves the test before `made` is dereferenced without a value; the streamed error
    // text is evaluated only on failure.
    ASSERT_TRUE(made.has_value()) << made.error().text();
    EXPECT_TRUE(made->created);
    EXPECT_EQ(model, untouched);
    const Node* inbox = made->model.node(made->id);
    ASSERT_NE(inbox, nullptr);
    EXPECT_EQ(inbox->level, c.level);
    EXPECT_EQ(*inbox->parent, c.parent);
    EXPECT_EQ(made->model.node(c.parent)->children.back(), made->id);
    EXPECT_TRUE(inbox->aside);
    EXPECT_EQ(inbox->role, NodeRole::Inbox);
    EXPECT_EQ(inbox->title, "收集箱");
    EXPECT_FALSE(made->model.validate().has_value());
  }
}

TEST(ModelCheck, ExistingSpecialSectionIsReturnedUnchanged) {
  Document model = parse(
      "# Book <!-- rv:01HZZZZZZZZZZZZZZZZZZZZZ0A -->\n"
      "## One <!-- rv:01HZZZZZZZZZZZZZZZZZZZZZ0B -->\n"
      "## 收集箱 <!-- rv:01HZZZZZZZZZZZZZZZZZZZZZ0D aside role=inbox -->\n"
      "## 坟场 <!-- rv:01HZZZZZZZZZZZZZZZZZZZZZ0E aside role=grave -->\n");
  // No id source is needed here: the role is found before any fresh id is drawn, and the model
  // comes back without a reparse.
  auto found = ensure_special_nodes(model, NodeRole::Grave, "坟场", "Book");
  ASSERT_TRUE(found.has_value());
  EXPECT_FALSE(found->created);
  EXPECT_EQ(found->id, "01HZZZZZZZZZZZZZZZZZZZZZ0E");
  EXPECT_EQ(found->model, model);
}

// The graveyard's heading is written after the title's body, inside the fence that body leaves
// open. The re-read then has no node with the new id, and the marker turns up in the body of
// 「Book」, which the message names.
TEST(ModelCheck, SwallowedSpecialSectionIsRefused) {
  Document model = parse("# Book <!-- rv:01HZZZZZZZZZZZZZZZZZZZZZ0A -->\n```\nopen fence\n");
  auto made = ensure_special_nodes(model, NodeRole::Grave, "坟场", "Book", base::sequential_ids(1, 900));
  ASSERT_FALSE(made.has_value());
  EXPECT_EQ(made.error().text(),
            "rv:verb-invariant the graveyard: would land inside a fence, comment or raw block left open in 「Book」");
}

// The created section, another section lost with and without a body holding its marker, and a
// section under another parent: each named as the refusal says.
TEST(ModelCheck, NamesWhatTheReReadLostOrMoved) {
  // `<script>` opens a raw block, so the "## Two" line is text in One's body and the model has no
  // node for it.
  const Document model = parse(
      "# Book <!-- rv:01HZZZZZZZZZZZZZZZZZZZZZ0A -->\n"
      "## One <!-- rv:01HZZZZZZZZZZZZZZZZZZZZZ0B -->\n"
      "<script>\n"
      "## Two <!-- rv:01HZZZZZZZZZZZZZZZZZZZZZ0C -->\n");
  EXPECT_TRUE(check_model_invariants(model, model, "status").has_value());

  // A section the edit put after One's open block.
  Document edited = model;
  Node added = new_node("01HZZZZZZZZZZZZZZZZZZZZZ0Z", 2, "New", "01HZZZZZZZZZZZZZZZZZZZZZ0A");
  edited.node("01HZZZZZZZZZZZZZZZZZZZZZ0A")->children.push_back(added.id);
  insert_node(edited, added);
  // New follows One in the text, so the open block takes its heading in and One's re-read body
  // holds its marker.
  const Document reread = reparse_model(edited, "Book");
  ASSERT_EQ(reread.node(added.id), nullptr);
  EXPECT_EQ(
      refusal(check_model_invariants(edited, reread, "the captured note", added.id)),
      "rv:verb-invariant the captured note: would land inside a fence, comment or raw block left open in 「One」");
  EXPECT_EQ(refusal(check_model_invariants(edited, reread, "add")),
            "rv:verb-invariant 「One」 ends inside an open HTML block: add would hide 「New」");
  // `model` stands in for a re-read in which no body holds New's marker, so the message has no
  // location; without `created`, the next check says "would lose".
  EXPECT_EQ(refusal(check_model_invariants(edited, model, "the captured note", added.id)),
            "rv:verb-invariant the captured note: would land inside a fence, comment or raw block left open");
  EXPECT_EQ(refusal(check_model_invariants(edited, model, "add")), "rv:verb-invariant add would lose 「New」");

  // One at level 3 belongs under the title's level-2 sibling before it, not under the title.
  Document moved = parse(
      "# Book <!-- rv:01HZZZZZZZZZZZZZZZZZZZZZ0A -->\n"
      "## One <!-- rv:01HZZZZZZZZZZZZZZZZZZZZZ0B -->\n"
      "## Two <!-- rv:01HZZZZZZZZZZZZZZZZZZZZZ0C -->\n");
  Document deeper = moved;
  shift_subtree_levels(deeper, "01HZZZZZZZZZZZZZZZZZZZZZ0C", +1);
  // `moved` still has Two under Book, while level 3 after One's level 2 asks for One as the
  // parent. The real re-read below puts Two there and passes.
  EXPECT_EQ(refusal(check_model_invariants(deeper, moved, "demote")), "rv:verb-invariant demote would move 「Two」");
  EXPECT_TRUE(check_model_invariants(deeper, reparse_model(deeper, "Book"), "demote").has_value());
}

}  // namespace
}  // namespace scrivlane::document
