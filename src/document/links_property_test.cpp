// Seeded property of the link-label refresh over generated documents: refreshing keeps the edges
// and the outline that the saved text loads back to, and a second refresh changes nothing.
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "document/link_labels.h"
#include "document/links.h"
#include "document/node_marker.h"
#include "document/parser.h"
#include "document/renderer.h"
#include "document/testing/doc_generator.h"

namespace scrivlane::document {
namespace {

constexpr int kSeeds = 300;

// Edges without their offsets, which move whenever a label changes length.
std::vector<Edge> edges_without_offsets(const Document& doc) {
  std::vector<Edge> edges = collect_edges(doc);
  for (Edge& e : edges) e.target_at = 0;
  return edges;
}

// The outline as it loads: every node in outline order with its place and heading fields.
std::vector<std::string> outline(const Document& doc) {
  std::vector<std::string> out;
  for (const std::string& id : doc.subtree_ids(kRootId)) {
    const Node& n = *doc.node(id);
    out.push_back(id + " " + std::to_string(n.level) + " " + (n.parent ? n.parent->str() : std::string("-")) + " " +
                  n.title + (n.aside ? " aside" : "") + " children " + std::to_string(n.children.size()));
  }
  return out;
}

// Titles that label text must not be able to break out of.
std::string nasty_title(std::mt19937_64& rng, const Document& doc) {
  std::vector<std::string> ids = doc.subtree_ids(kRootId);
  const std::string& other = ids[rng() % ids.size()];
  const std::string titles[] = {
      "see](rv://" + other + ")",
      "see](rv://" + other + ") x",
      "a`b",
      "```",
      "`` x ``",
      "C:\\",
      "[x]",
      "x]",
      "\\",
      "<div>",
      "<a b=",
      "b=x>",
      "中😀 [a] \\]",
  };
  return titles[rng() % std::size(titles)];
}

TEST(LinkLabelRefreshProperty, SavedTextLoadsToTheSameEdgesAndOutline) {
  int refreshed = 0;
  for (int seed = 0; seed < kSeeds; ++seed) {
    SCOPED_TRACE(::testing::Message() << "seed " << seed);
    std::mt19937_64 rng(seed);
    Document generated = parse_document(testing::generate_document_text(seed), "stem", true, base::sequential_ids());
    for (const std::string& id : generated.subtree_ids(kRootId)) {
      if (id == kRootId || rng() % 3 != 0) continue;
      Node& node = *generated.node(id);
      node.title = nasty_title(rng, generated);
      write_node_marker(node);
    }
    // The loaded form of the retitled document is the starting point.
    std::string text = render_document_text(generated);
    Document doc = parse_document(text, "stem", true, base::sequential_ids(2));
    const std::vector<Edge> edges = edges_without_offsets(doc);
    const std::vector<std::string> tree = outline(doc);

    Document saved = doc;
    bool changed = refresh_link_labels(saved);
    std::string saved_text = render_document_text(saved);
    ASSERT_EQ(changed, saved_text != text);
    refreshed += changed;
    ASSERT_EQ(edges_without_offsets(saved), edges) << saved_text;

    Document loaded = parse_document(saved_text, "stem", true, base::sequential_ids(3));
    ASSERT_EQ(outline(loaded), tree) << saved_text;
    ASSERT_EQ(edges_without_offsets(loaded), edges) << saved_text;

    // A second save has nothing left to refresh.
    ASSERT_FALSE(refresh_link_labels(loaded)) << saved_text;
    ASSERT_EQ(render_document_text(loaded), saved_text);
  }
  // The generator must give the refresh work often enough to test it.
  EXPECT_GT(refreshed, kSeeds / 3);
}

}  // namespace
}  // namespace scrivlane::document
