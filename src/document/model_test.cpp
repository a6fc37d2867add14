#include "document/model.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "document/node_marker.h"
#include "document/testing/doc_generator.h"

namespace scrivlane::document {
namespace {

using testing::pool_id;

// A hand-built model: nodes given as (id, level, parent, aside); children follow the given order.
struct Shape {
  std::string id;
  uint8_t level;
  std::string parent;
  bool aside = false;
  std::string title = "t";
};

Document build(const std::vector<Shape>& shapes) {
  Document doc;
  Node root;
  root.id = std::string(kRootId);
  insert_node(doc, root);
  for (const Shape& s : shapes) {
    Node n;
    n.id = s.id;
    n.level = s.level;
    n.parent = s.parent;
    n.aside = s.aside;
    n.title = s.title;
    write_node_marker(n);
    doc.node(s.parent)->children.push_back(s.id);
    insert_node(doc, n);
  }
  return doc;
}

const std::string A = pool_id(1), B = pool_id(2), X = pool_id(3), Y = pool_id(4);

TEST(Model, TitleNodeAndWalks) {
  EXPECT_EQ(build({{A, 1, "root"}}).title_node_id(), A);
  EXPECT_EQ(build({{A, 1, "root"}, {B, 1, "root"}}).title_node_id(), "root");
  EXPECT_EQ(build({{A, 2, "root"}}).title_node_id(), "root");

  Document doc = build({{A, 1, "root"}, {B, 2, A}, {X, 3, B}, {Y, 2, A}});
  EXPECT_EQ(doc.subtree_ids("root"), (std::vector<std::string>{"root", A, B, X, Y}));
  EXPECT_EQ(doc.subtree_ids(B), (std::vector<std::string>{B, X}));
  EXPECT_TRUE(doc.subtree_ids("nope").empty());

  // A replaced node is handed back.
  Node again = *doc.node(X);
  again.title = "new";
  auto old = insert_node(doc, again);
  ASSERT_TRUE(old);
  EXPECT_EQ(old->title, "t");
  EXPECT_EQ(doc.node(X)->title, "new");
}

TEST(Model, OrderAsideChildren) {
  Document doc = build({{A, 2, "root"}, {X, 2, "root", true}, {B, 2, "root"}, {Y, 3, "root", true}});
  // The same-level aside sinks; the deeper aside keeps its place; missing ids stay in front.
  EXPECT_EQ(order_aside_children(doc, {A, X, B, Y}), (std::vector<NodeId>{A, B, Y, X}));
  EXPECT_EQ(order_aside_children(doc, {"missing", X, A}), (std::vector<NodeId>{"missing", A, X}));
}

TEST(Model, AdoptRoleNodes) {
  // Two aside children titled " 收集箱 ": only the first is adopted; the graveyard title under a
  // non-aside child is not.
  Document doc =
      build({{A, 1, "root"}, {X, 2, A, true, " 收集箱 "}, {Y, 2, A, true, "收集箱"}, {B, 2, A, false, "坟场"}});
  EXPECT_TRUE(adopt_role_nodes(doc));
  EXPECT_EQ(doc.node(X)->role, NodeRole::Inbox);
  EXPECT_EQ(doc.node(X)->heading_line.view(), "##  收集箱  <!-- rv:" + X + " aside role=inbox -->\n");
  EXPECT_FALSE(doc.node(Y)->role);
  EXPECT_FALSE(doc.node(B)->role);
  EXPECT_FALSE(adopt_role_nodes(doc));

  // Nothing is adopted when some node anywhere already carries the role.
  Document held = build({{A, 1, "root"}, {X, 2, A, true, "收集箱"}, {B, 2, A}, {Y, 3, B, true}});
  held.node(Y)->role = NodeRole::Inbox;
  EXPECT_FALSE(adopt_role_nodes(held));
  EXPECT_FALSE(held.node(X)->role);
}

TEST(Model, NormalizeEpiValues) {
  Document doc = build({{A, 1, "root"}, {B, 2, A}, {X, 2, A}});
  doc.node(A)->epi = "争议";
  doc.node(B)->epi = "可靠 ";  // not an alias
  doc.node(X)->epi = "reliable";
  EXPECT_TRUE(normalize_epi_values(doc));
  EXPECT_EQ(doc.node(A)->epi, "disputed");
  EXPECT_EQ(doc.node(A)->heading_line.view(), "# t <!-- rv:" + A + " epi=disputed -->\n");
  EXPECT_EQ(doc.node(B)->epi, "可靠 ");
  EXPECT_FALSE(normalize_epi_values(doc));
}

TEST(Validate, Messages) {
  struct Case {
    std::string name;
    std::function<void(Document&)> breakage;
    std::optional<std::string> message;
  };
  const std::vector<Case> cases = {
      {"valid", [](Document&) {}, std::nullopt},
      {"no root", [](Document& d) { d.nodes.erase("root"); }, "missing root"},
      {"root parent", [](Document& d) { d.node("root")->parent = A; }, "root must not have a parent"},
      {"unlisted node", [](Document& d) { std::erase(d.node(A)->children, X); },
       "spine not a tree: 3 reachable of 4 nodes"},
      {"listed twice", [](Document& d) { d.node("root")->children.push_back(X); },
       "spine not a tree: 5 reachable of 4 nodes"},
      {"cycle", [](Document& d) { d.node(X)->children.push_back(A); }, "spine not a tree: 5 reachable of 4 nodes"},
      {"dangling", [](Document& d) { d.node(X)->children.push_back(Y); }, "dangling child id"},
      {"wrong parent", [](Document& d) { d.node(X)->parent = "root"; }, "parent link broken for " + X},
      {"no parent", [](Document& d) { d.node(X)->parent.reset(); }, "parent link broken for " + X},
      {"role not aside", [](Document& d) { d.node(B)->role = NodeRole::Inbox; }, "role node " + B + " is not aside"},
      {"two graveyards",
       [](Document& d) {
         d.node(B)->role = NodeRole::Grave;
         d.node(B)->aside = true;
         d.node(X)->role = NodeRole::Grave;
         d.node(X)->aside = true;
       },
       "duplicate role Grave"},
  };
  for (const Case& c : cases) {
    Document doc = build({{A, 1, "root"}, {B, 2, A}, {X, 2, A}});
    c.breakage(doc);
    EXPECT_EQ(doc.validate(), c.message) << c.name;
  }
}

// The walk stops on a cycle only: a child listed several times is walked each time, and a child
// that is its own ancestor is listed once more and ends the walk, however deep the path.
TEST(Model, WalksOfBrokenChildLists) {
  {
    Document doc = build({{A, 1, "root"}});
    doc.node("root")->children = {A, A, A};
    EXPECT_EQ(doc.subtree_ids("root"), (std::vector<std::string>{"root", A, A, A}));
    EXPECT_EQ(doc.validate(), "spine not a tree: 4 reachable of 2 nodes");
  }
  {
    // Listed twice and listed nowhere: the counts agree, the tree is still broken.
    Document doc = build({{A, 1, "root"}, {B, 1, "root"}});
    doc.node("root")->children = {A, A};
    EXPECT_EQ(doc.validate(), "spine not a tree: 3 reachable of 3 nodes");
  }
  {
    Document doc = build({{A, 1, "root"}, {B, 2, A}});
    doc.node(B)->children = {A};
    EXPECT_EQ(doc.subtree_ids("root"), (std::vector<std::string>{"root", A, B, A}));
    EXPECT_EQ(doc.validate(), "spine not a tree: 4 reachable of 3 nodes");
    doc.node(A)->children = {A, B};  // a node that lists itself, then the cycle through B
    EXPECT_EQ(doc.subtree_ids("root"), (std::vector<std::string>{"root", A, A, B, A}));
  }
  {
    // A chain forty deep whose last node lists the first one and one from the middle (a path
    // entry past the scanned ones).
    std::vector<Shape> chain;
    for (int i = 0; i < 40; ++i) {
      chain.push_back({pool_id(100 + i), 6, i == 0 ? std::string("root") : pool_id(99 + i)});
    }
    Document doc = build(chain);
    doc.node(pool_id(139))->children = {pool_id(100), pool_id(120)};
    std::vector<std::string> expected = {"root"};
    for (int i = 0; i < 40; ++i) expected.push_back(pool_id(100 + i));
    expected.push_back(pool_id(100));
    expected.push_back(pool_id(120));
    EXPECT_EQ(doc.subtree_ids("root"), expected);
    EXPECT_EQ(doc.validate(), "spine not a tree: 43 reachable of 41 nodes");
  }
}

}  // namespace
}  // namespace scrivlane::document
