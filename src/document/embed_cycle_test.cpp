/*
 * Builds small documents whose sections embed or reference each other by index and checks which
 * cycle, if any, the search reports. A cycle may be reported from any of its sections, so results
 * are matched against every rotation of the expected one. A long ring and the error text have
 * tests of their own.
 */
#include "document/embed_cycle.h"

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace scrivlane::document {
namespace {

// Section i has the id kIds[i] and the title "S{i}"; bodies name targets by index.
std::string id_of(size_t i) {
  // Zeros pad the number to 23 digits, so ids have 26 characters: 42 becomes "01J", 21 zeros and
  // "42".
  std::string digits = std::to_string(i);
  return "01J" + std::string(23 - digits.size(), '0') + digits;
}

std::string title_of(size_t i) { return "S" + std::to_string(i); }

std::string embed(size_t i) { return "![e](rv://" + id_of(i) + ")"; }
std::string ref(size_t i) { return "[r](rv://" + id_of(i) + ")"; }

// Level-1 sections under the root with the given bodies.
Document make_doc(const std::vector<std::string>& bodies) {
  Document doc;
  Node root;
  root.id = std::string(kRootId);
  root.title = "stem";
  for (size_t i = 0; i < bodies.size(); ++i) {
    Node n;
    n.id = id_of(i);
    n.title = title_of(i);
    n.body = bodies[i];
    n.parent = root.id;
    n.level = 1;
    // The id is copied here before the next line moves the node away. The root goes in last, once
    // its list of children is complete.
    root.children.push_back(n.id);
    insert_node(doc, std::move(n));
  }
  insert_node(doc, std::move(root));
  return doc;
}

// Every rotation of a cycle given without its repeated end, as the path the check reports.
std::vector<std::vector<std::string>> rotations(const std::vector<std::string>& cycle) {
  std::vector<std::vector<std::string>> out;
  for (size_t start = 0; start < cycle.size(); ++start) {
    std::vector<std::string> path;
    // `k` runs one past the last index and wraps, repeating the first title: {S2, S3} gives S2 S3
    // S2 and S3 S2 S3.
    for (size_t k = 0; k <= cycle.size(); ++k) path.push_back(cycle[(start + k) % cycle.size()]);
    out.push_back(path);
  }
  return out;
}

TEST(FindEmbedCycle, Cases) {
  // No section has this id, since those made by id_of end in a digit.
  const std::string missing = "01J9999999999999999999999Z";
  // In the case of the finished branch, S0 leads into the loop without being part of it, so the
  // path must leave it out. In the diamond, S3 is reached twice without closing a loop.
  struct Case {
    const char* name;
    std::vector<std::string> bodies;
    // The cycle without its repeated end; empty when there is none.
    std::vector<std::string> cycle;
  } cases[] = {
      {"self embed", {embed(0)}, {"S0"}},
      {"three sections", {embed(1), embed(2), embed(0)}, {"S0", "S1", "S2"}},
      {"references only", {ref(1), ref(0)}, {}},
      {"reference closes an embed chain", {embed(1), ref(0)}, {}},
      {"dangling embed", {"![x](rv://" + missing + ")"}, {}},
      {"embedded twice without a loop", {embed(2), embed(2), ""}, {}},
      {"diamond", {embed(1) + embed(2), embed(3), embed(3), ""}, {}},
      {"loop behind a finished branch", {embed(1) + embed(2), "", embed(3), embed(2)}, {"S2", "S3"}},
      {"embed in code does not count", {"`" + embed(1) + "`", embed(0)}, {}},
      {"embed in a fence does not count", {"```\n" + embed(1) + "\n```\n", embed(0)}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<std::vector<std::string>> found = find_embed_cycle(make_doc(c.bodies));
    if (c.cycle.empty()) {
      EXPECT_EQ(found, std::nullopt);
      continue;
    }
    ASSERT_TRUE(found.has_value());
    auto accepted = rotations(c.cycle);
    EXPECT_NE(std::find(accepted.begin(), accepted.end(), *found), accepted.end()) << ::testing::PrintToString(*found);
  }
}

TEST(FindEmbedCycle, LongChainIsSearchedWithoutRecursion) {
  constexpr size_t kLength = 50000;
  std::vector<std::string> bodies;
  // The last section embeds section 0, closing one ring through all 50000; one call frame per
  // section could exhaust the stack.
  for (size_t i = 0; i < kLength; ++i) bodies.push_back(embed((i + 1) % kLength));
  std::optional<std::vector<std::string>> found = find_embed_cycle(make_doc(bodies));
  ASSERT_TRUE(found.has_value());
  // Each title once, plus the first repeated.
  EXPECT_EQ(found->size(), kLength + 1);
  EXPECT_EQ(found->front(), found->back());
}

TEST(EmbedCycleError, JoinsTitlesWithArrows) {
  std::vector<std::string> path = {"A", "B 2", "A"};
  EXPECT_EQ(embed_cycle_error(path).text(), "rv:embed-cycle A → B 2 → A");
}

}  // namespace
}  // namespace scrivlane::document
