#include "document/node_map.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace scrivlane::document {
namespace {

Node make(std::string id, std::string title) {
  Node n;
  n.id = std::move(id);
  n.title = std::move(title);
  n.body = "body of " + n.title + "\n";
  return n;
}

using Reference = std::map<std::string, std::string>;  // id -> title

Reference read(const NodeMap& map) {
  Reference out;
  for (const auto& [id, node] : map) {
    EXPECT_EQ(id, node.id);
    EXPECT_TRUE(out.emplace(id, node.title).second) << "listed twice: " << id;
  }
  EXPECT_EQ(out.size(), map.size());
  return out;
}

void expect_matches(const NodeMap& map, const Reference& want) {
  ASSERT_EQ(read(map), want);
  for (const auto& [id, title] : want) {
    const Node* n = map.get(id);
    ASSERT_NE(n, nullptr) << id;
    EXPECT_EQ(n->title, title);
    EXPECT_TRUE(map.contains(id));
    EXPECT_EQ(map.find(id)->second.title, title);
  }
}

TEST(NodeMap, CopiesBehaveAsDeepCopiesAndShareWhatNeitherChanged) {
  NodeMap original;
  for (int i = 0; i < 6; ++i) original.insert_or_replace(make("n" + std::to_string(i), "t" + std::to_string(i)));
  const Reference before = read(original);

  // Each change is made to a copy; the original reads as before and still shares every other node.
  struct Case {
    const char* what;
    void (*change)(NodeMap&);
    std::vector<std::string> changed;  // ids no longer shared with the original
  };
  const std::vector<Case> cases = {
      {"write", [](NodeMap& m) { m.get_mutable("n2")->title = "x"; }, {"n2"}},
      {"replace", [](NodeMap& m) { m.insert_or_replace(make("n3", "y")); }, {"n3"}},
      {"add", [](NodeMap& m) { ASSERT_NE(m.emplace_new("n9"), nullptr); }, {}},
      {"erase", [](NodeMap& m) { ASSERT_TRUE(m.erase("n0")); }, {"n0"}},
      {"take", [](NodeMap& m) { ASSERT_EQ(m.take("n5")->title, "t5"); }, {"n5"}},
      {"clear", [](NodeMap& m) { m.clear(); }, {"n0", "n1", "n2", "n3", "n4", "n5"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    NodeMap copy = original;
    c.change(copy);
    expect_matches(original, before);
    for (const auto& [id, title] : before) {
      bool changed = std::find(c.changed.begin(), c.changed.end(), id) != c.changed.end();
      EXPECT_EQ(copy.shares(id, original), !changed) << id;
    }
    // Changing the original now leaves the copy as it was.
    const Reference copied = read(copy);
    original.get_mutable("n1")->title = "changed";
    expect_matches(copy, copied);
    original.get_mutable("n1")->title = "t1";
  }

  // A node taken out of a shared map is a copy; an id already stored is refused.
  NodeMap copy = original;
  EXPECT_EQ(copy.emplace_new("n1"), nullptr);
  EXPECT_FALSE(copy.emplace("n1", make("n1", "again")));
  EXPECT_TRUE(copy.emplace("n7", make("other", "seven")));
  EXPECT_EQ(copy.get("n7")->id, "n7");
  EXPECT_FALSE(original.contains("n7"));
  std::optional<Node> taken = copy.take("n4");
  ASSERT_TRUE(taken);
  taken->title = "gone";
  EXPECT_EQ(original.get("n4")->title, "t4");
  EXPECT_FALSE(copy.take("n4"));
  EXPECT_FALSE(copy.erase("n4"));
  EXPECT_EQ(copy.get_mutable("n4"), nullptr);
}

// Inserts and erases in a random order, with copies taken along the way, against a std::map:
// the index must find every stored id after backward-shift erasure and after the last entry moves
// into an erased one's place, and no copy may see a later change.
TEST(NodeMap, RandomEditsMatchAReferenceMapInEveryCopy) {
  std::mt19937 rng(7);
  NodeMap map;
  Reference want;
  std::vector<std::pair<NodeMap, Reference>> copies;
  for (int step = 0; step < 4000; ++step) {
    // Few distinct ids so that probe runs collide and wrap; many steps so that the index grows.
    const std::string id = "id" + std::to_string(rng() % (step < 2000 ? 300 : 40));
    switch (rng() % 4) {
      case 0:
      case 1: {
        const std::string title = "t" + std::to_string(step);
        const bool had = want.contains(id);
        std::optional<Node> old = map.insert_or_replace(make(id, title));
        EXPECT_EQ(old.has_value(), had);
        want[id] = title;
        break;
      }
      case 2:
        EXPECT_EQ(map.erase(id), want.erase(id) == 1);
        break;
      default:
        if (Node* n = map.get_mutable(id)) {
          n->title += "+";
          want[id] += "+";
        } else {
          EXPECT_FALSE(want.contains(id));
        }
    }
    if (step % 97 == 0) copies.emplace_back(map, want);
  }
  expect_matches(map, want);
  for (const auto& [copy, seen] : copies) expect_matches(copy, seen);
}

TEST(NodeMap, DifferencesAndSharingOfEqualNodes) {
  NodeMap before;
  for (const char* id : {"a", "b", "c", "d"}) before.insert_or_replace(make(id, id));
  NodeMap after = before;
  after.get_mutable("b")->title = "B";
  after.get_mutable("c");  // written to nothing: equal but no longer shared
  ASSERT_TRUE(after.erase("d"));
  after.insert_or_replace(make("e", "e"));

  std::vector<std::string> seen;
  before.for_each_unshared(after, [&](std::string_view id, const Node* mine, const Node* theirs) {
    seen.push_back(std::string(id) + (mine ? "+" : "-") + (theirs ? "+" : "-"));
  });
  EXPECT_EQ(seen, (std::vector<std::string>{"b++", "c++", "d+-", "e-+"}));

  EXPECT_EQ(after.share_equal_nodes(before), 1u);
  EXPECT_TRUE(after.shares("c", before));
  EXPECT_FALSE(after.shares("b", before));
  EXPECT_EQ(after.get("b")->title, "B");
  EXPECT_EQ(before.get("b")->title, "b");
  EXPECT_TRUE(before == before);
  EXPECT_FALSE(before == after);
  after.get_mutable("b")->title = "b";
  after.erase("e");
  after.insert_or_replace(make("d", "d"));
  EXPECT_TRUE(before == after);  // equal by value, though in another order
}

// Nodes filled in before they are stored: a node keeps its address when stored, a taken id
// leaves the node with its handle (freed with it, which the sanitizer build checks), and a copy
// made before a store does not see the stored node.
TEST(NodeMap, UnstoredNodesAreStoredUnderTheirIdUnlessTaken) {
  NodeMap map;
  map.insert_or_replace(make("a", "first a"));
  const NodeMap before = map;

  NodeMap::Maker maker;
  NodeMap::Unstored fresh = maker.make();
  Node* node = NodeMap::node(fresh);
  ASSERT_NE(node, nullptr);
  node->id = "b";
  node->title = "b";
  EXPECT_TRUE(map.store(fresh));
  EXPECT_EQ(NodeMap::node(fresh), nullptr);
  EXPECT_FALSE(map.store(fresh));  // an empty handle stores nothing
  EXPECT_EQ(map.get("b"), node);

  NodeMap::Unstored taken = maker.make();
  NodeMap::node(taken)->id = "a";
  NodeMap::node(taken)->title = "second a";
  EXPECT_FALSE(map.store(taken));
  ASSERT_NE(NodeMap::node(taken), nullptr);
  EXPECT_EQ(NodeMap::node(taken)->title, "second a");

  expect_matches(map, Reference{{"a", "first a"}, {"b", "b"}});
  expect_matches(before, Reference{{"a", "first a"}});
}

// Nodes made in blocks by a maker behave like any others: stored, copied on write, taken, erased
// and destroyed in any order, with copies of the map outliving the maker and the original. The
// sanitizer build checks that a block is freed once, after its last node, and never read after.
TEST(NodeMap, NodesMadeInBlocksOutliveTheirMakerAndTheirSiblings) {
  NodeMap map;
  {
    NodeMap::Maker maker;
    for (int i = 0; i < 150; ++i) {  // three blocks, the last part full
      NodeMap::Unstored unstored = maker.make();
      Node* node = NodeMap::node(unstored);
      node->id = "n" + std::to_string(i);
      node->title = "title of a node made in a block " + std::to_string(i);
      if (i % 10 == 9) continue;  // freed with its handle, never stored
      ASSERT_TRUE(map.store(unstored));
    }
  }
  ASSERT_EQ(map.size(), 135u);
  NodeMap copy = map;
  for (int i = 0; i < 150; i += 3) map.erase("n" + std::to_string(i));
  map.get_mutable("n1")->title = "changed";  // copied out of its block: the copy shares it
  std::optional<Node> taken = map.take("n2");
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->title, "title of a node made in a block 2");
  EXPECT_EQ(copy.get("n1")->title, "title of a node made in a block 1");
  EXPECT_EQ(copy.get("n0")->title, "title of a node made in a block 0");
  map = NodeMap();  // the original goes first; the copy still reads every node
  size_t seen = 0;
  for (const auto& [id, node] : copy) {
    EXPECT_EQ(node.title, "title of a node made in a block " + id.str().substr(1));
    ++seen;
  }
  EXPECT_EQ(seen, 135u);
  // Only the last node of each block is left, then none.
  for (int i = 0; i < 150; ++i) {
    if (i % 50 != 48) copy.erase("n" + std::to_string(i));
  }
  EXPECT_EQ(copy.size(), 3u);
  EXPECT_EQ(copy.get("n98")->title, "title of a node made in a block 98");
}

// Copies read and destroyed on other threads while the original's owner keeps writing: the
// reference counts decide who may write a node in place, so a race here is a fault.
TEST(NodeMap, CopiesLiveOnOtherThreads) {
  NodeMap map;
  for (int i = 0; i < 64; ++i) map.insert_or_replace(make("n" + std::to_string(i), "t"));
  std::vector<std::thread> readers;
  for (int r = 0; r < 4; ++r) {
    readers.emplace_back([copy = NodeMap(map)]() mutable {
      for (int round = 0; round < 50; ++round) {
        size_t length = 0;
        for (const auto& [id, node] : copy) length += node.title.size() + node.body.size();
        EXPECT_EQ(length, 64u * (1 + std::string("body of t\n").size()));
        NodeMap again = copy;
        again.get_mutable("n1")->title = "mine";
      }
    });
  }
  for (int round = 0; round < 200; ++round) {
    map.get_mutable("n" + std::to_string(round % 64))->title = round % 2 == 0 ? "x" : "t";
  }
  for (std::thread& t : readers) t.join();
  for (int i = 0; i < 64; ++i) map.get_mutable("n" + std::to_string(i))->title = "t";
  EXPECT_EQ(read(map).size(), 64u);
}

}  // namespace
}  // namespace scrivlane::document
