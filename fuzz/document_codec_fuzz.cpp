// Fuzz target: the Markdown codec with verbs.
//
// Input: byte 0 holds the options (bit 0: normalise headings on the first read), byte 1 the number
// of verbs (its low 3 bits), the next that many bytes one seed each from which a verb for the
// document of that step is drawn; the rest is the Markdown text. Short inputs are all text.
//
// Checks, for every text: the parse passes validate; a text the parser did not rewrite renders back
// byte for byte; the rendered text reads again without rewrites, with the same nodes, and renders
// the same. For every verb: the document it was given is unchanged; a success passes validate,
// focuses an existing node, is what its own text says and lost no section it did not delete or
// absorb; a creating verb's focus is its new section; a refusal is an "rv:" text of the codes the
// verbs document.
#include <algorithm>
#include <random>
#include <set>
#include <sstream>

#include "document/apply_verb.h"
#include "document/model.h"
#include "document/outline_ops.h"
#include "document/parser.h"
#include "document/renderer.h"
#include "document/testing/verb_generator.h"
#include "fuzz_loop.h"

namespace scrivlane::document {
namespace {

constexpr std::string_view kRootTitle = "stem";

void check_round_trip(const Document& doc, std::string_view text, bool exact) {
  auto valid = doc.validate();
  FUZZ_CHECK(!valid, "validate: " + valid.value_or(""));
  const std::string rendered = render_document_text(doc);
  if (exact) FUZZ_CHECK(rendered == text, "rendered:\n" + rendered);
  Document again = parse_document(rendered, kRootTitle, false, base::sequential_ids(1, 1));
  FUZZ_CHECK(!again.rewritten && !again.roles_repaired, "re-read rewrote:\n" + rendered);
  FUZZ_CHECK(again.bom == doc.bom, "bom");
  FUZZ_CHECK(again.nodes.size() == doc.nodes.size(), "re-read lost or gained nodes:\n" + rendered);
  for (const auto& [id, node] : doc.nodes) {
    const Node* other = again.node(id);
    FUZZ_CHECK(other != nullptr, "re-read lost " + id.str());
    // A line rebuilt by the role repair writes the title unescaped (a known limit of the repair).
    Node expected = node;
    if (doc.roles_repaired) expected.title = other->title;
    FUZZ_CHECK(*other == expected, "re-read changed " + id.str() + ":\n" + rendered);
  }
  FUZZ_CHECK(render_document_text(again) == rendered, "second render differs:\n" + rendered);
}

// The refusal codes apply_verb documents.
bool is_verb_refusal(std::string_view text) {
  static constexpr std::string_view kCodes[] = {
      "unknown-node",     "root-fixed",        "role-node-fixed",  "root-no-siblings", "root-title-is-file",
      "too-deep",         "already-top-level", "into-own-subtree", "already-first",    "already-last",
      "already-in-place", "no-next-sibling",   "aside-boundary",   "verb-invariant"};
  if (!text.starts_with("rv:")) return false;
  std::string_view code = text.substr(3);
  code = code.substr(0, code.find(' '));
  return std::find(std::begin(kCodes), std::end(kCodes), code) != std::end(kCodes);
}

// The sections of `before` that `verb` may take away when it answers ok: a delete takes the
// node's subtree, a merge absorbs the node's next sibling (whose children it adopts); every other
// verb keeps every section.
std::set<std::string> sections_taken(const Document& before, const Verb& verb) {
  std::set<std::string> taken;
  if (std::holds_alternative<Verb::Delete>(verb.value)) {
    for (std::string& id : before.subtree_ids(verb.node())) taken.insert(std::move(id));
  } else if (std::holds_alternative<Verb::Merge>(verb.value)) {
    if (auto pi = parent_and_index(before, verb.node())) {
      const auto& siblings = before.node(pi->parent)->children;
      if (pi->index + 1 < siblings.size()) taken.insert(siblings[pi->index + 1]);
    }
  }
  return taken;
}

bool creates_section(const Verb& verb) {
  return std::holds_alternative<Verb::Add>(verb.value) || std::holds_alternative<Verb::AddBefore>(verb.value) ||
         std::holds_alternative<Verb::Child>(verb.value) || std::holds_alternative<Verb::Wrap>(verb.value);
}

void run(std::string_view input) {
  bool normalize = true;
  std::string_view verb_seeds;
  std::string_view text = input;
  if (input.size() >= 2) {
    normalize = (static_cast<uint8_t>(input[0]) & 1) != 0;
    const size_t verbs = std::min<size_t>(static_cast<uint8_t>(input[1]) & 7, input.size() - 2);
    verb_seeds = input.substr(2, verbs);
    text = input.substr(2 + verbs);
  }

  Document doc = parse_document(text, kRootTitle, normalize, base::sequential_ids());
  check_round_trip(doc, text, !doc.rewritten && !doc.roles_repaired);

  // As the store loads it.
  adopt_role_nodes(doc);
  normalize_epi_values(doc);
  FUZZ_CHECK(!doc.validate(), "validate after load: " + doc.validate().value_or(""));

  base::IdSource ids = base::sequential_ids(1700000000000, 1 << 20);
  for (size_t step = 0; step < verb_seeds.size(); ++step) {
    std::mt19937_64 rng(static_cast<uint8_t>(verb_seeds[step]) * 131 + step);
    Verb verb = testing::random_verb(doc, rng);
    const Document before = doc;
    auto out = apply_verb(doc, verb, kRootTitle, ids);
    std::ostringstream what;
    what << "step " << step << " " << verb.tag() << " " << verb.node();
    FUZZ_CHECK(doc == before, what.str() + ": the input changed");
    if (!out) {
      FUZZ_CHECK(is_verb_refusal(out.error().text()), what.str() + ": " + out.error().text());
      continue;
    }
    const Document& result = out->document;
    auto valid = result.validate();
    FUZZ_CHECK(!valid, what.str() + ": " + valid.value_or(""));
    FUZZ_CHECK(result.node(out->focus) != nullptr, what.str() + ": focus " + out->focus);
    const std::set<std::string> taken = sections_taken(before, verb);
    for (const auto& [id, node] : before.nodes) {
      FUZZ_CHECK(taken.contains(id) || result.node(id) != nullptr,
                 what.str() + ": lost 「" + node.title + "」 " + id.str() + ":\n" + render_document_text(before));
    }
    for (const std::string& id : taken) {
      FUZZ_CHECK(result.node(id) == nullptr, what.str() + ": kept the section it took, " + id);
    }
    if (creates_section(verb)) {
      FUZZ_CHECK(before.node(out->focus) == nullptr && out->focus != kRootId,
                 what.str() + ": created no section, focus " + out->focus);
    }
    const std::string rendered = render_document_text(result);
    Document again = parse_document(rendered, kRootTitle, false);
    FUZZ_CHECK(!again.rewritten && !again.roles_repaired, what.str() + ": re-read rewrote:\n" + rendered);
    FUZZ_CHECK(again.nodes == result.nodes, what.str() + ": not what its text says:\n" + rendered);
    doc = out->document;
  }
}

}  // namespace
}  // namespace scrivlane::document

int main(int argc, char** argv) {
  scrivlane::fuzz::FuzzTarget target;
  target.name = "document_codec";
  target.run = scrivlane::document::run;
  target.dictionary = {"# ",          "## ",       "### ",   "###### ",  "####### ", "\n",
                       "\r\n",        "<!-- ",     " -->",   "<!-- rv:", " aside",   " role=inbox",
                       " role=grave", " epi=",     "```",    "~~~",      "    ",     "<div>",
                       "</div>",      "<pre>",     "</pre>", "<!--",     "-->",      "<?",
                       "?>",          "<![CDATA[", "]]>",    "===\n",    "---\n",    "\xef\xbb\xbf",
                       "[[",          "]]",        "](",     "\\#",      " #",       "01HV0000000000000000000001",
                       "收集箱",      "坟场",      "\t"};
  target.max_len = 4096;
  return scrivlane::fuzz::fuzz_main(argc, argv, target);
}
