#include "document/node_id.h"

#include <map>
#include <sstream>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace scrivlane::document {
namespace {

// Ids on both sides of the inline limit, copied, moved and assigned across it: each must read
// back as the text it was given, and the source of a copy must be unchanged.
TEST(NodeId, ReadsBackAsGivenAcrossTheInlineLimit) {
  const std::vector<std::string> texts = {"",
                                          "root",
                                          "01HZZZZZZZZZZZZZZZZZZZZZ0A",
                                          std::string(NodeId::kInlineCapacity, 'x'),
                                          std::string(NodeId::kInlineCapacity + 1, 'y'),
                                          std::string(200, 'z')};
  for (const std::string& a : texts) {
    const NodeId original(a);
    EXPECT_EQ(original.view(), a);
    EXPECT_EQ(std::string(original.c_str()), a);  // NUL after the id
    NodeId copy = original;
    EXPECT_EQ(copy, a);
    NodeId moved = std::move(copy);
    EXPECT_EQ(moved, a);
    EXPECT_TRUE(copy.empty());  // NOLINT: a moved-from id is empty
    for (const std::string& b : texts) {
      NodeId target(b);
      target = original;
      EXPECT_EQ(target, a) << b.size() << " <- " << a.size();
      NodeId from(b);
      target = std::move(from);
      EXPECT_EQ(target, b);
      target = std::string_view(a);
      EXPECT_EQ(target, a);
    }
    EXPECT_EQ(original, a);
  }
}

// An id assigned a view of itself (or of part of itself) keeps the viewed bytes.
TEST(NodeId, AssigningAViewOfItself) {
  for (const std::string& text : {std::string("01HZZZZZZZZZZZZZZZZZZZZZ0A"), std::string(40, 'q') + "tail"}) {
    NodeId id(text);
    id = id.view();
    EXPECT_EQ(id, text);
    id = id.view().substr(2);
    EXPECT_EQ(id, text.substr(2));
    NodeId& same = id;
    id = same;
    EXPECT_EQ(id, text.substr(2));
  }
}

// Compared, ordered and hashed as its text, against every kind of text, and usable as a key of
// maps keyed by text.
TEST(NodeId, ComparesOrdersAndHashesAsItsText) {
  const NodeId a("alpha");
  const NodeId b(std::string(40, 'b'));
  EXPECT_TRUE(a == "alpha");
  EXPECT_TRUE("alpha" == a);
  EXPECT_TRUE(a == std::string("alpha"));
  EXPECT_TRUE(std::string_view("alpha") == a);
  EXPECT_FALSE(a == b);
  EXPECT_TRUE(a != "alph");
  EXPECT_TRUE(a < b);
  EXPECT_TRUE("alp" < a);
  EXPECT_EQ(std::hash<NodeId>{}(b), std::hash<std::string_view>{}(std::string(40, 'b')));
  std::map<std::string, int, std::less<>> by_text{{"alpha", 1}};
  EXPECT_EQ(by_text.find(a.view())->second, 1);
  std::unordered_map<NodeId, int> by_id{{a, 2}, {b, 3}};
  EXPECT_EQ(by_id.at(NodeId("alpha")), 2);
  std::ostringstream out;
  out << a;
  EXPECT_EQ(out.str(), "alpha");
}

}  // namespace
}  // namespace scrivlane::document
