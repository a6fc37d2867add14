/*
 * Checks the engines' prompt texts by size, by fixed fragments or in full, so that even a changed
 * space or line feed fails. Persona texts depend on the record alone, passage texts come from a
 * small document in which some child ids lead nowhere, and recovery texts are compared with a
 * replay the tests rebuild from the same record. The sizes count UTF-8 bytes, whereas the recovery
 * bound counts characters, so the two kinds of figure must not be mixed.
 */
#include "engines/discussion_prompts.h"

#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace scrivlane::engines {
namespace {

using discussions::record::CustomSnapshot;
using discussions::record::DiscussionFile;
using discussions::record::Turn;

// Leaves the custom setup unset, so persona_prompt has to choose by the mode alone.
DiscussionFile with_mode(std::string mode) {
  DiscussionFile record;
  record.mode = std::move(mode);
  return record;
}

// Size and opening words together pin a built-in text without repeating it in full. The sizes are
// in bytes: the em dash near the end of the chat text takes three of its 237.
TEST(PersonaPrompt, ModeOrCustomSetupChoosesTheText) {
  const std::string chat = persona_prompt(with_mode("chat"));
  EXPECT_EQ(chat.size(), 237u);
  EXPECT_TRUE(chat.starts_with("You are a thinking partner for a writer working on an essay."));
  EXPECT_TRUE(chat.ends_with("to paste \u2014 the writer writes. Reply in the language the writer uses."));
  const std::string audit = persona_prompt(with_mode("audit"));
  EXPECT_EQ(audit.size(), 299u);
  EXPECT_TRUE(audit.starts_with("You are auditing the argument of an essay section."));
  const std::string outline = persona_prompt(with_mode("reverse-outline"));
  EXPECT_EQ(outline.size(), 294u);
  EXPECT_TRUE(outline.starts_with("You are auditing the structure of a compiled essay excerpt."));
  const std::string research = persona_prompt(with_mode("research"));
  EXPECT_EQ(research.size(), 363u);
  EXPECT_NE(research.find("end every answer with a `Sources:` list of the URLs you actually used."), std::string::npos);
  // The comparison is exact, and any other mode chats.
  for (const char* mode : {"Audit", "", "custom:Mine", "research "}) EXPECT_EQ(persona_prompt(with_mode(mode)), chat);

  // The mode stays "research", which has a text of its own, to show that a custom setup wins over
  // the mode.
  DiscussionFile custom = with_mode("research");
  custom.custom = CustomSnapshot{"Ask only questions.", true, "research"};
  const std::string preamble =
      "You are a discussion partner inside Scrivlane, a writing tool. The writer alone writes their document: "
      "never draft essay prose for them to paste. Reply in the language the writer uses.\n\nThe writer set up "
      "this discussion with these instructions:\n\n";
  // Stops here if this copy of the preamble is wrong, since both comparisons below are built on
  // it.
  ASSERT_EQ(preamble.size(), 246u);
  EXPECT_EQ(persona_prompt(custom), preamble + "Ask only questions.");
  // The presence of the setup decides, not its content: with an empty persona the answer is the
  // 246 bytes of preamble, not the research text.
  custom.custom->persona.clear();
  EXPECT_EQ(persona_prompt(custom), preamble);
}

// Book (root) > Alpha (rel=and), Beta (rel=but, epi=disputed) > Gamma, a missing id, an untitled
// section; Lonely's children are all missing.
class PassageContext : public ::testing::Test {
 protected:
  // Parent links and child lists are written separately and must agree by hand: the path follows
  // the former, siblings and children the latter. That is also how "gone", "x" and "y" can be
  // listed without having a node.
  PassageContext() {
    add("root", "Book", "", std::nullopt, {"A", "B", "L"});
    add("A", "Alpha", "Alpha body.\n", "root", {}, "and");
    add("B", "Beta", "Beta body.\n", "root", {"C", "gone", "U"}, "but", "disputed");
    add("C", "Gamma", "", "B", {});
    add("U", "", "Untitled.\n", "B", {});
    add("L", "Lonely", "", "root", {"x", "y"});
  }
  // An omitted rel or epi leaves the node's field unset. Passing "" would be different, because an
  // empty value still counts as a mark.
  void add(const char* id, const char* title, const char* body, std::optional<const char*> parent,
           std::vector<const char*> children, std::optional<const char*> rel = std::nullopt,
           std::optional<const char*> epi = std::nullopt) {
    document::Node node;
    node.id = id;
    node.title = title;
    node.body = body;
    if (parent) node.parent = document::NodeId(*parent);
    for (const char* child : children) node.children.emplace_back(child);
    if (rel) node.rel = *rel;
    if (epi) node.epi = *epi;
    doc_.nodes.emplace(id, std::move(node));
  }
  document::Document doc_;
};

TEST_F(PassageContext, DescribesTheAnchorItsPathNeighboursAndPassage) {
  // Each case uses the mode chat, so the text is the same up to the path and the table states only
  // what follows.
  const std::string head = "\n\nMode: chat.\n\nThe writer is anchored at this node of their document:\n\nPath: ";
  struct Case {
    const char* anchor;
    std::optional<std::string_view> passage;
    std::string text;
  };
  // An empty body keeps the line feeds around it: two after the heading and two before the next
  // part make four in a row for the root. Alpha's body brings a line feed of its own, which makes
  // three before its siblings.
  const Case cases[] = {
      // A top-level section: the root's other children are its siblings; rel=and gets no note.
      {"A", std::nullopt,
       head + "Book \u203a Alpha\n\n# Alpha (rel=and)\n\nAlpha body.\n\n\nSibling sections (\u25b6 = this node): "
              "\u25b6 Alpha (rel=and) \u00b7 Beta (rel=but, epi=disputed) \u00b7 Lonely"},
      // The root has no siblings.
      {"root", std::nullopt,
       head +
           "Book\n\n# Book\n\n\n\nChild sections: Alpha (rel=and) \u00b7 Beta (rel=but, epi=disputed) \u00b7 Lonely"},
      // rel=but with epi: both marks and the 77-byte note; a missing child leaves no gap.
      {"B", std::nullopt,
       head + "Book \u203a Beta\n\n# Beta (rel=but, epi=disputed)\n\nBeta body.\n"
              "\n\nNote: this node is marked rel=but \u2014 it argues against its parent's claim."
              "\n\nSibling sections (\u25b6 = this node): Alpha (rel=and) \u00b7 \u25b6 Beta (rel=but, "
              "epi=disputed) \u00b7 Lonely\n\nChild sections: Gamma \u00b7 "},
      // Children that are all missing give no child section; a blank passage adds nothing.
      {"L", " \n\t\n",
       head + "Book \u203a Lonely\n\n# Lonely\n\n\n\nSibling sections (\u25b6 = this node): Alpha (rel=and) "
              "\u00b7 Beta (rel=but, epi=disputed) \u00b7 \u25b6 Lonely"},
      // An untitled section's path skips its own title; CR LF ends a quoted line.
      {"C", "a\r\nb\n",
       head + "Book \u203a Beta \u203a Gamma\n\n# Gamma\n\n\n\nSibling sections (\u25b6 = this node): \u25b6 Gamma "
              "\u00b7 \n\nPassage under discussion:\n> a\n> b\n"},
      {"U", "one\n\nthree\r",
       head + "Book \u203a Beta\n\n# \n\nUntitled.\n\n\nSibling sections (\u25b6 = this node): Gamma \u00b7 \u25b6 "
              "\n\nPassage under discussion:\n> one\n> \n> three\r\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(passage_context(doc_, c.anchor, "chat", c.passage), c.text) << c.anchor;
  // Counted from the two leading line feeds, with three bytes for the em dash.
  EXPECT_EQ(
      std::string_view("\n\nNote: this node is marked rel=but \u2014 it argues against its parent's claim.").size(),
      77u);
}

// With no title on either node the path is empty and has no separator, the heading is a bare "# ",
// and the only sibling entry is the marker and its space. The body has no final line feed, so just
// the two separating ones follow it.
TEST_F(PassageContext, EmptyTitlesAllTheWayUpGiveAnEmptyPath) {
  document::Document doc;
  document::Node root;
  root.id = "root";
  root.children.emplace_back("n");
  doc.nodes.emplace("root", root);
  document::Node node;
  node.id = "n";
  node.parent = document::NodeId("root");
  node.body = "text";
  doc.nodes.emplace("n", node);
  EXPECT_EQ(passage_context(doc, "n", "audit", std::nullopt),
            "\n\nMode: audit.\n\nThe writer is anchored at this node of their document:\n\nPath: \n\n# \n\ntext"
            "\n\nSibling sections (\u25b6 = this node): \u25b6 ");

  // The record's own mode has to reach the text, and an anchor that is not in the document gives
  // an empty text, not an error.
  DiscussionFile record = with_mode("research");
  record.anchor = "n";
  EXPECT_EQ(recovery_context(doc, record), passage_context(doc, "n", "research", std::nullopt));
  record.anchor = "gone";
  EXPECT_EQ(recovery_context(doc, record), "");
}

// The error-free texts hold 10,000 + 5,000 + `third` characters. With 1,000 that is exactly 16,000
// and everything is replayed; 1,001 goes over by one. The failed turn's 9,006 characters must not
// count, or even the first case would be over.
TEST(RecoveryPrompt, ReplaysWhatFitsOrTheSummaryAndTheLastTurns) {
  const std::string header =
      "Context recovery: this discussion is being resumed but the engine session was lost. The archived record "
      "follows.\n";
  ASSERT_EQ(header.size(), 113u);
  ASSERT_EQ(kContinuingRequest.size(), 138u);
  ASSERT_EQ(kClosingRequest.size(), 215u);
  ASSERT_TRUE(kClosingRequest.starts_with("The writer is closing this discussion."));

  // Characters, not bytes, count: "é" is two bytes.
  auto turns = [](size_t third) {
    // The last text has `third` characters but one byte more, so at 1,000 the sum is 16,001 bytes
    // and counting bytes would wrongly exceed the bound. `third` must be at least 1, or the
    // subtraction wraps.
    DiscussionFile record;
    record.turns = {Turn{"user", std::string(10'000, 'a'), "t", false},
                    Turn{"assistant", std::string(9'000, 'e') + "failed", "t", true},
                    Turn{"system", std::string(5'000, 'b'), "t", false},
                    Turn{"user", std::string(third - 1, 'c') + "\u00e9", "t", false}};
    return record;
  };
  // Builds the expected replay from index `from`, which counts failed turns too although they are
  // left out of the text. Each role other than "user", "system" included, is labelled "you".
  auto replay = [](const DiscussionFile& r, size_t from) {
    std::string out;
    for (size_t i = from; i < r.turns.size(); ++i) {
      if (r.turns[i].error) continue;
      out += "\n[" + std::string(r.turns[i].role == "user" ? "writer" : "you") + "]\n" + r.turns[i].text + "\n";
    }
    return out;
  };

  // The record has a summary, yet none may appear while the turns fit.
  DiscussionFile fits = turns(1'000);
  fits.summary = "S";
  EXPECT_EQ(recovery_prompt(fits, false), header + replay(fits, 0) + "\n" + std::string(kContinuingRequest));

  // Only three turns are error-free, fewer than six, so all of them are still replayed; going over
  // the bound merely puts the summary in front.
  DiscussionFile over = turns(1'001);
  over.summary = "S";
  EXPECT_EQ(recovery_prompt(over, true),
            header + "\nSummary so far:\nS\n" + replay(over, 0) + "\n" + std::string(kClosingRequest));
  // An empty summary is still a summary and keeps its heading; only an unset one drops the block.
  over.summary = "";
  EXPECT_EQ(recovery_prompt(over, false),
            header + "\nSummary so far:\n\n" + replay(over, 0) + "\n" + std::string(kContinuingRequest));
  over.summary.reset();
  EXPECT_EQ(recovery_prompt(over, false), header + replay(over, 0) + "\n" + std::string(kContinuingRequest));

  // Over the bound only the last six error-free turns are replayed.
  DiscussionFile many = turns(1'001);
  // Makes ten turns, nine of them error-free, so the last six begin at index 4.
  for (int i = 0; i < 6; ++i) many.turns.push_back(Turn{"assistant", "r" + std::to_string(i), "t", false});
  EXPECT_EQ(recovery_prompt(many, false), header + replay(many, 4) + "\n" + std::string(kContinuingRequest));

  // With nothing to replay, the header, one line feed and the request remain.
  DiscussionFile none;
  none.turns = {Turn{"assistant", "boom", "t", true}};
  EXPECT_EQ(recovery_prompt(none, true), header + "\n" + std::string(kClosingRequest));
}

}  // namespace
}  // namespace scrivlane::engines
