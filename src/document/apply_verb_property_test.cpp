// Random verb sequences on generated documents.
#include <map>
#include <random>

#include <gtest/gtest.h>

#include "base/utf.h"
#include "document/apply_verb.h"
#include "document/outline_ops.h"
#include "document/parser.h"
#include "document/renderer.h"
#include "document/reparse.h"
#include "document/testing/doc_generator.h"
#include "document/testing/printers.h"
#include "document/testing/verb_generator.h"

namespace scrivlane::document {
namespace {

// A document as the store loads it.
Document load_generated(uint64_t seed) {
  testing::DocGenOptions options;
  options.sections = 6 + static_cast<int>(seed % 12);
  Document doc = parse_document(testing::generate_document_text(seed, options), "novel", true,
                                base::sequential_ids(1600000000000, 1 << 20));
  adopt_role_nodes(doc);
  normalize_epi_values(doc);
  return doc;
}

TEST(ApplyVerbProperty, RandomSequencesKeepTheInvariants) {
  constexpr uint64_t kDocuments = 150;
  constexpr int kVerbsPerDocument = 30;
  std::map<std::string, int> outcomes;
  for (uint64_t seed = 1; seed <= kDocuments; ++seed) {
    Document doc = load_generated(seed);
    ASSERT_EQ(doc.validate(), std::nullopt) << "seed " << seed;
    std::mt19937_64 rng(seed);
    for (int step = 0; step < kVerbsPerDocument; ++step) {
      Verb verb = testing::random_verb(doc, rng);
      SCOPED_TRACE(::testing::Message() << "seed " << seed << " step " << step << " " << verb.tag() << " "
                                        << verb.node());
      const Document before = doc;
      auto out = apply_verb(doc, verb, "novel", base::sequential_ids(1700000000000, (seed << 16) + 64 * step));
      ASSERT_EQ(doc, before) << "the input changed";

      // Re-reading only what the verb changed gives exactly what the whole re-read gives.
      set_reparse_shortcut_for_testing(false);
      auto whole = apply_verb(doc, verb, "novel", base::sequential_ids(1700000000000, (seed << 16) + 64 * step));
      set_reparse_shortcut_for_testing(true);
      ASSERT_EQ(out.has_value(), whole.has_value());
      if (out) {
        ASSERT_EQ(out->focus, whole->focus);
        for (const auto& [id, node] : whole->document.nodes) {
          const Node* fast = out->document.node(id);
          ASSERT_NE(fast, nullptr) << id;
          ASSERT_EQ(*fast, node) << id;
        }
        ASSERT_EQ(out->document, whole->document);
      } else {
        ASSERT_EQ(out.error().text(), whole.error().text());
      }
      Document unedited = doc;
      if (reparse_edited_in_place(doc, unedited, "novel")) {
        ASSERT_EQ(unedited, reparse_model(doc, "novel", std::nullopt, base::sequential_ids(2, 1)));
      }
      if (!out) {
        std::string code(out.error().rv_code());
        // The only refusal of that code a loaded text can cause: a heading put behind a body that
        // ends inside an open block.
        if (code == "verb-invariant") {
          std::string_view detail = out.error().rv_detail();
          ASSERT_TRUE(detail.find("ends inside an open") != std::string_view::npos ||
                      detail.find("would land inside a fence") != std::string_view::npos)
              << out.error().text();
          code = "hidden";
        }
        ++outcomes[code];
        continue;
      }
      ++outcomes["ok"];
      const Document& result = out->document;
      ASSERT_EQ(result.validate(), std::nullopt);
      ASSERT_NE(result.node(out->focus), nullptr);

      // The special sections keep their parents, unless one was moved to the title node.
      auto parents = role_node_parents(result);
      const auto* move = std::get_if<Verb::Move>(&verb.value);
      bool exempt = move != nullptr && before.node(move->node) != nullptr && before.node(move->node)->role &&
                    move->parent == before.title_node_id();
      if (!exempt) {
        // Beside them, a section the verb left as an aside child of the title node, titled as a
        // special section that no node carries, is adopted as the load adopts it.
        std::vector<std::pair<std::string, std::string>> kept;
        for (const auto& [id, parent] : parents) {
          const Node* was = before.node(id);
          if (was != nullptr && was->role) {
            kept.emplace_back(id, parent);
            continue;
          }
          const Node& adopted = *result.node(id);
          ASSERT_TRUE(adopted.aside) << id;
          ASSERT_EQ(parent, result.title_node_id()) << id;
          ASSERT_FALSE(find_role_node(before, *adopted.role).has_value()) << id;
          ASSERT_EQ(base::trim_white_space(adopted.title),
                    *adopted.role == NodeRole::Inbox ? kInboxTitle : kGraveTitle);
        }
        ASSERT_EQ(kept, role_node_parents(before));
      }

      // The result is what its own text says.
      Document again = parse_document(render_document_text(result), "novel", false);
      ASSERT_FALSE(again.rewritten);
      ASSERT_FALSE(again.roles_repaired);
      ASSERT_EQ(again.nodes, result.nodes);

      doc = out->document;
    }
  }
  // The sequences must reach successes and a spread of refusals to mean anything.
  EXPECT_GT(outcomes["ok"], static_cast<int>(kDocuments * kVerbsPerDocument / 3));
  EXPECT_GT(outcomes.size(), 8u);
  EXPECT_GT(outcomes["hidden"], 0);
}

}  // namespace
}  // namespace scrivlane::document
