#include "document/parser.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "document/renderer.h"
#include "document/testing/doc_generator.h"
#include "document/testing/printers.h"

namespace scrivlane::document {
namespace {

using testing::pool_id;

const std::string A = pool_id(1), B = pool_id(2), C = pool_id(3);

std::string marked(std::string_view hashes, std::string_view title, const std::string& id,
                   std::string_view tokens = "") {
  return std::string(hashes) + " " + std::string(title) + " <!-- rv:" + id + std::string(tokens) + " -->";
}

// The n-th id of a fresh sequential source (what the parse draws first, second, ...).
std::string nth_fresh(int n) {
  base::IdSource s = base::sequential_ids();
  std::string id;
  for (int i = 0; i < n; ++i) id = s();
  return id;
}

Document parse(std::string_view text, bool normalize = false) {
  return parse_document(text, "stem", normalize, base::sequential_ids());
}

// Titles of the headings in outline order (root left out).
std::vector<std::string> titles(const Document& doc) {
  std::vector<std::string> out;
  for (const std::string& id : doc.subtree_ids("root")) {
    if (id != "root") out.push_back(doc.node(id)->title);
  }
  return out;
}

TEST(ParseAtxHeading, TitlesAndNonHeadings) {
  struct Case {
    std::string line;
    std::optional<std::string> title;  // none: not a heading
  };
  const std::vector<Case> cases = {
      {"#", std::nullopt},
      {"##  \t", std::nullopt},
      {"####### seven", std::nullopt},
      {"#text", std::nullopt},
      {" # indented", std::nullopt},
      {"# " + std::string("<!-- rv:") + A + " -->", ""},  // a marker allows an empty title
      {"## T ##", "T"},
      {"## T##", "T##"},
      {"# #", "#"},
      {"#\tTab\t", "Tab"},
      {"# a <!-- c --> b " + std::string("<!-- rv:") + A + " -->", "a <!-- c --> b"},
      {"# T ## <!-- rv:" + A + " -->", "T"},
  };
  for (const Case& c : cases) {
    auto h = parse_atx_heading(c.line);
    EXPECT_EQ(h.has_value(), c.title.has_value()) << c.line;
    if (h && c.title) {
      EXPECT_EQ(h->title, *c.title) << c.line;
    }
  }
}

TEST(ParseDocument, EmptyAndBom) {
  Document empty = parse("");
  EXPECT_EQ(empty.nodes.size(), 1u);
  EXPECT_TRUE(empty.node("root")->body.empty());
  EXPECT_EQ(empty.node("root")->title, "stem");
  EXPECT_FALSE(empty.rewritten || empty.bom || empty.roles_repaired);

  Document bom = parse("\xEF\xBB\xBF");
  EXPECT_TRUE(bom.bom);
  EXPECT_TRUE(bom.node("root")->body.empty());
}

TEST(ParseDocument, FreshIds) {
  // An unmarked heading gets a fresh id; trailing blanks go, the ending ("\r\n") stays.
  Document doc = parse("intro\r\n## Title  \r\nbody\r\n");
  EXPECT_TRUE(doc.rewritten);
  const std::string f1 = nth_fresh(1);
  const Node* n = doc.node(f1);
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(n->heading_line.view(), "## Title <!-- rv:" + f1 + " -->\r\n");
  EXPECT_EQ(n->body.view(), "body\r\n");
  EXPECT_EQ(doc.node("root")->body.view(), "intro\r\n");

  // A repeated id: the first keeps it, the second gets a fresh id in place and keeps its tokens.
  Document dup = parse(marked("#", "One", A) + "\n" + marked("#", "Two", A, " aside rel=x") + "\n");
  EXPECT_TRUE(dup.rewritten);
  EXPECT_EQ(dup.node(A)->title, "One");
  EXPECT_EQ(dup.node(f1)->heading_line.view(), marked("#", "Two", f1, " aside rel=x") + "\n");
  EXPECT_TRUE(dup.node(f1)->aside);

  // A fresh id never takes an id that a later marker holds.
  std::string later = nth_fresh(1);
  Document clash = parse("# unmarked\n" + marked("#", "Later", later) + "\n");
  EXPECT_EQ(clash.node(later)->title, "Later");
  EXPECT_EQ(clash.nodes.size(), 3u);

  // Lower-case ids are kept as written and differ from their upper-case form.
  std::string lower = A;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  Document cased = parse(marked("#", "U", A) + "\n" + marked("#", "L", lower) + "\n");
  EXPECT_FALSE(cased.rewritten);
  EXPECT_EQ(cased.node(lower)->title, "L");
}

TEST(ParseDocument, TreeAndRawText) {
  Document doc = parse(marked("#", "Top", A) + "\n" + marked("###", "Deep", B) + "\n" + marked("##", "Mid", C) + "\n");
  EXPECT_EQ(doc.node(A)->children, (std::vector<NodeId>{B, C}));
  EXPECT_EQ(doc.node(B)->level, 3);
  EXPECT_EQ(doc.node(C)->parent, A);
  EXPECT_FALSE(doc.rewritten);

  // Headings inside front matter, fenced code and HTML blocks are body text.
  const std::string text = "---\n" + marked("#", "fm", C) + "x\ntitle: t\n---\n" + marked("#", "Top", A) + "\n```\n" +
                           marked("#", "code", B) + "\n```\n<div>\n# html\n\nend\n";
  Document raw = parse(text);
  EXPECT_EQ(titles(raw), (std::vector<std::string>{"Top"}));
  EXPECT_FALSE(raw.rewritten);
  EXPECT_EQ(render_document_text(raw), text);

  // A lone tag opens an HTML block only where no paragraph goes on: not after paragraph text or a
  // list item, but after a blank line.
  for (const std::string lead : {"para\n", "* item\n", "+ item\n", "-\titem\n"}) {
    Document tag = parse(lead + "<b>\n# Kept\n\n<b>\n# In block\n");
    EXPECT_EQ(titles(tag), (std::vector<std::string>{"Kept"})) << lead;
  }
}

TEST(ParseDocument, Normalisation) {
  struct Case {
    std::string text;
    std::string normalized_root;      // the root body with normalisation on
    std::vector<std::string> titles;  // headings with normalisation on
  };
  const std::vector<Case> cases = {
      {"Title\n===\n", "", {"Title"}},
      {"Title\r\n---\r\nafter\r\n", "", {"Title"}},
      {"para\nTitle\n===\n", "para\nTitle\n===\n", {}},      // under paragraph text
      {"- item\nTitle\n===\n", "- item\nTitle\n===\n", {}},  // a list item
      {"- Title\n===\n", "- Title\n===\n", {}},
      {"x\n\n  ## Indented\n", "x\n\n", {"Indented"}},
      {"x\n\n    ## Code\n", "x\n\n    ## Code\n", {}},  // four spaces: indented code
      {"- item\n\n  ## In list\n", "- item\n\n  ## In list\n", {}},
      {"```\nTitle\n===\n```\n", "```\nTitle\n===\n```\n", {}},
  };
  for (const Case& c : cases) {
    Document on = parse(c.text, true);
    EXPECT_EQ(on.node("root")->body.view(), c.normalized_root) << c.text;
    EXPECT_EQ(titles(on), c.titles) << c.text;
    EXPECT_EQ(on.rewritten, !c.titles.empty()) << c.text;
    // Normalisation off never converts anything.
    Document off = parse(c.text, false);
    EXPECT_TRUE(titles(off).empty()) << c.text;
    EXPECT_FALSE(off.rewritten) << c.text;
  }
  // The converted line is a column-0 heading with the line's own ending.
  Document setext = parse("Title\r\n===\r\n", true);
  EXPECT_EQ(setext.node(nth_fresh(1))->heading_line.view(), "# Title <!-- rv:" + nth_fresh(1) + " -->\r\n");
}

TEST(ParseDocument, RoleRepair) {
  // Two inbox carriers, one under the title node and one deeper: the first kind wins, made aside.
  const std::string D = pool_id(4);
  Document doc =
      parse(marked("#", "Book", A) + "\n" + marked("##", "Part", B) + "\n" +
            marked("###", "Deep", C, " aside role=inbox") + "\n" + marked("##", "收集箱", D, " role=inbox") + "\n");
  EXPECT_TRUE(doc.roles_repaired);
  EXPECT_FALSE(doc.rewritten);
  EXPECT_EQ(doc.node(D)->role, NodeRole::Inbox);
  EXPECT_TRUE(doc.node(D)->aside);
  EXPECT_EQ(doc.node(D)->heading_line.view(), marked("##", "收集箱", D, " aside role=inbox") + "\n");
  EXPECT_FALSE(doc.node(C)->role);
  EXPECT_EQ(doc.node(C)->heading_line.view(), marked("###", "Deep", C, " aside") + "\n");
  EXPECT_EQ(doc.validate(), std::nullopt);

  // Equal carriers: the first in outline order wins.
  Document equal = parse(marked("#", "Book", A) + "\n" + marked("##", "g1", B, " aside role=grave") + "\n" +
                         marked("##", "g2", C, " aside role=grave") + "\n");
  EXPECT_EQ(equal.node(B)->role, NodeRole::Grave);
  EXPECT_FALSE(equal.node(C)->role);

  // One carrier that is not aside is made aside.
  Document single = parse(marked("#", "Book", A) + "\n" + marked("##", "g", B, " role=grave") + "\n");
  EXPECT_TRUE(single.roles_repaired);
  EXPECT_TRUE(single.node(B)->aside);
}

TEST(RescanHeadingLines, OffsetsInTheWholeText) {
  const std::string h1 = marked("#", "A", A, " role=inbox");
  const std::string text = "x\n" + h1 + "\r\n```\n# in code\n```\n# plain\n";
  RawBlockScanner scanner(false);
  auto infos = rescan_heading_lines(std::string_view(text), scanner, 100);
  ASSERT_EQ(infos.size(), 2u);
  EXPECT_EQ(infos[0].line_start, 102u);
  EXPECT_EQ(infos[0].line_end, 102u + h1.size());
  EXPECT_EQ(text.substr(infos[0].id_start - 100, 26), A);
  ASSERT_EQ(infos[0].role_tokens.size(), 1u);
  EXPECT_EQ(
      text.substr(infos[0].role_tokens[0].start - 100, infos[0].role_tokens[0].end - infos[0].role_tokens[0].start),
      " role=inbox");
  EXPECT_FALSE(infos[1].id);
}

}  // namespace
}  // namespace scrivlane::document
