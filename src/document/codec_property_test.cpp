// Seeded round-trip property of the codec over generated texts.
#include <gtest/gtest.h>

#include "document/model_check.h"
#include "document/parser.h"
#include "document/renderer.h"
#include "document/reparse.h"
#include "document/testing/doc_generator.h"
#include "document/testing/printers.h"

namespace scrivlane::document {
namespace {

constexpr int kSeeds = 400;

TEST(CodecProperty, ParseRenderRoundTrip) {
  for (bool normalize : {true, false}) {
    int exact = 0;
    int hidden = 0;
    for (int seed = 0; seed < kSeeds; ++seed) {
      SCOPED_TRACE(::testing::Message() << "seed " << seed << " normalize " << normalize);
      std::string text = testing::generate_document_text(seed);
      Document doc = parse_document(text, "stem", normalize, base::sequential_ids());
      ASSERT_EQ(doc.validate(), std::nullopt) << text;

      std::string rendered = render_document_text(doc);
      if (!doc.rewritten && !doc.roles_repaired) {
        ASSERT_EQ(rendered, text);
        ++exact;
      }

      // A second parse of the rendered text, normalisation off, keeps the whole tree.
      Document again = parse_document(rendered, "stem", false, base::sequential_ids(1, 1));
      ASSERT_FALSE(again.rewritten) << rendered;
      ASSERT_FALSE(again.roles_repaired) << rendered;
      ASSERT_EQ(again.bom, doc.bom);
      ASSERT_EQ(again.nodes.size(), doc.nodes.size()) << rendered;
      for (const auto& [id, node] : doc.nodes) {
        const Node* other = again.node(id);
        ASSERT_NE(other, nullptr) << id;
        ASSERT_EQ(*other, node) << id;
      }
      ASSERT_EQ(render_document_text(again), rendered);

      // The reparse of an unedited model stays valid and keeps every id, except where it puts an
      // aside section after a sibling whose body ends in an open block; the re-read check names
      // exactly that case.
      Document reread = reparse_model(doc, "stem", std::nullopt, base::sequential_ids(2, 1));
      ASSERT_EQ(reread.validate(), std::nullopt);
      auto kept = check_model_invariants(doc, reread, "reparse");
      if (!kept) {
        ASSERT_NE(kept.error().rv_detail().find("ends inside an open"), std::string_view::npos) << kept.error().text();
        ++hidden;
        continue;
      }
      ASSERT_EQ(reread.nodes.size(), doc.nodes.size());
      for (const auto& [id, node] : doc.nodes) ASSERT_NE(reread.node(id), nullptr) << id;
    }
    // The generator must reach the byte-for-byte case often enough to test it.
    EXPECT_GT(exact, kSeeds / 4) << "normalize " << normalize;
    // It must also reach the open blocks that the re-read check is about.
    EXPECT_GT(hidden, 0) << "normalize " << normalize;
  }
}

}  // namespace
}  // namespace scrivlane::document
