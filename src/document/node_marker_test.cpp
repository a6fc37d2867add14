#include "document/node_marker.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "document/parser.h"
#include "document/renderer.h"
#include "document/testing/doc_generator.h"

namespace scrivlane::document {
namespace {

using testing::pool_id;

TEST(ReadNodeMarker, LinesWithoutMarker) {
  const std::string id = pool_id(7);
  const std::vector<std::string> lines = {
      "# t <!-- rv:" + id.substr(1) + " -->",       // 25 characters
      "# t <!-- rv:" + id + "Z -->",                // 27 characters
      "# t <!-- rv:" + id.substr(0, 25) + "I -->",  // I, L, O, U are not ULID letters
      "# t <!-- rv:" + id.substr(0, 25) + "u -->",
      "# t <!-- aside rv:" + id + " -->",  // the id token must come first
      "# t <!-- rv:" + id + " --> x",      // text after the comment
      "# t <!-- rv:" + id,
      "# t <!-->",  // "<!--" and "-->" overlap
      "# t rv:" + id + " -->",
      "-->",
  };
  for (const std::string& line : lines) EXPECT_FALSE(read_node_marker(line)) << line;
}

TEST(ReadNodeMarker, TokensAndOffsets) {
  const std::string id = pool_id(7);
  std::string lower = id;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));

  // Lower case kept; no blanks needed; trailing Unicode white space (U+3000) ignored.
  std::string line = "## 标题 <!--rv:" + lower + "-->\u3000 ";
  auto m = read_node_marker(line);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->id, lower);
  EXPECT_EQ(line.substr(m->id_start, m->id_end - m->id_start), lower);
  EXPECT_EQ(line.substr(m->comment_start, 4), "<!--");

  // Only the last comment counts; later tokens of a kind replace earlier ones; unknown ignored.
  line = "# a <!-- note --> b <!-- rv:" + id +
         " st=fix role=inbox  x=1 role=grave rel= epi=可靠 st=done render=flat aside -->";
  m = read_node_marker(line);
  ASSERT_TRUE(m);
  EXPECT_EQ(line.substr(0, m->comment_start), "# a <!-- note --> b ");
  EXPECT_EQ(m->status, NodeStatus::Done);
  EXPECT_EQ(m->role, NodeRole::Grave);
  EXPECT_EQ(m->rel, "");
  EXPECT_EQ(m->epi, "可靠");
  EXPECT_EQ(m->render, RenderMode::Flat);
  EXPECT_TRUE(m->aside);
  ASSERT_EQ(m->role_tokens.size(), 2u);
  EXPECT_EQ(m->role_tokens[0].role, NodeRole::Inbox);
  // Each role range covers the white space before its token: cutting it removes the token.
  EXPECT_EQ(line.substr(m->role_tokens[0].start, m->role_tokens[0].end - m->role_tokens[0].start), " role=inbox");
  EXPECT_EQ(line.substr(m->role_tokens[1].start, m->role_tokens[1].end - m->role_tokens[1].start), " role=grave");
  std::string cut = line;
  cut.erase(m->role_tokens[1].start, m->role_tokens[1].end - m->role_tokens[1].start);
  cut.erase(m->role_tokens[0].start, m->role_tokens[0].end - m->role_tokens[0].start);
  auto after = read_node_marker(cut);
  ASSERT_TRUE(after);
  EXPECT_FALSE(after->role);
  EXPECT_EQ(after->status, NodeStatus::Done);

  EXPECT_EQ(split_heading_marker("# plain").before, "# plain");
  EXPECT_FALSE(split_heading_marker("# plain").marker);
}

// Read into one reused marker, each line reads as it would alone: nothing of an earlier marker
// stays behind, and the usual marker alone at the end reads as the general reading would.
TEST(ReadNodeMarker, ReusedStorageReadsEachLineAlone) {
  const std::string id = pool_id(7);
  const std::vector<std::string> lines = {
      "# a <!-- rv:" + id + " aside role=inbox render=flat rel=r epi=e st=fix -->",
      "# b <!-- rv:" + id + " -->",
      "# c <!-- rv:" + id + " -->\u3000",
      "# d <!--  rv:" + id + " -->",
      "# e <!-- rv:" + id + "  -->",
      "<!-- rv:" + id + " -->",
      "# f <!-- x --><!-- rv:" + id + " -->",
      "# g <!-- rv:" + id + " role=grave -->",
      "# h <!-- rv:" + id.substr(0, 25) + "I -->",
  };
  NodeMarker reused;
  for (const std::string& line : lines) {
    const std::optional<NodeMarker> alone = read_node_marker(line);
    const bool found = read_node_marker(line, reused);
    ASSERT_EQ(found, alone.has_value()) << line;
    if (found) {
      EXPECT_EQ(reused, *alone) << line;
    }
  }
  auto plain = read_node_marker("# b <!-- rv:" + id + " -->");
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->comment_start, 4u);
  EXPECT_EQ(plain->id_start, 12u);
  EXPECT_EQ(plain->id_end, 38u);
  EXPECT_EQ(plain->id, id);
  EXPECT_FALSE(plain->aside || plain->rel || plain->epi || plain->role || plain->status || plain->render);
}

Node make_node(std::string id, uint8_t level, std::string title, std::string line) {
  Node n;
  n.id = std::move(id);
  n.level = level;
  n.title = std::move(title);
  n.heading_line = SharedText(std::move(line));
  return n;
}

TEST(WriteNodeMarker, FixedFormAndEnding) {
  const std::string id = pool_id(3);
  Node n = make_node(id, 3, "Intro", "# old ## <!-- rv:" + id + " junk -->\r\n");
  n.aside = true;
  n.role = NodeRole::Inbox;
  n.status = NodeStatus::Fix;
  n.rel = "but";
  write_node_marker(n);
  EXPECT_EQ(n.heading_line.view(), "### Intro <!-- rv:" + id + " aside role=inbox rel=but st=fix -->\r\n");

  struct Case {
    std::string old_line;
    std::string ending;
  };
  for (const Case& c : std::vector<Case>{{"", "\n"}, {"# x\n", "\n"}, {"# x", ""}, {"# x\r\n", "\r\n"}}) {
    Node m = make_node(id, 1, "T", c.old_line);
    m.render = RenderMode::Silent;
    m.epi = "reliable";
    m.rel = "";
    write_node_marker(m);
    EXPECT_EQ(m.heading_line.view(), "# T <!-- rv:" + id + " render=silent rel= epi=reliable -->" + c.ending);
    // What the writer wrote reads back to the same attributes.
    auto back = read_node_marker(m.heading_line.view().substr(0, m.heading_line.size() - c.ending.size()));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->rel, "");
    EXPECT_EQ(back->render, RenderMode::Silent);
  }

  // A rel with a blank cannot survive: it is read back up to the blank.
  Node spaced = make_node(id, 1, "T", "");
  spaced.rel = "a b";
  write_node_marker(spaced);
  EXPECT_EQ(read_node_marker(spaced.heading_line.view())->rel, "a");

  Node root = make_node(std::string(kRootId), 0, "stem", "x");
  write_node_marker(root);
  EXPECT_TRUE(root.heading_line.empty());
}

// A rebuilt heading line reads back with the title it was written from; only a title ending in
// "#" gets the closing sequence " #".
TEST(WriteNodeMarker, TitlesEndingInHashesReadBackTheSame) {
  struct Case {
    std::string title;
    std::string before_marker;  // the line up to " <!-- rv:"
  };
  const std::vector<Case> cases = {
      {"C#", "## C# #"},     {"a #", "## a # #"},       {"#", "## # #"},
      {"##", "## ## #"},     {"a # #", "## a # # #"},   {"a \\#", "## a \\# #"},
      {"a\t#", "## a\t# #"}, {"a #\t#", "## a #\t# #"}, {"Plain", "## Plain"},
      {"", "## "},           {"# a", "## # a"},
  };
  for (const Case& c : cases) {
    Node node;
    node.id = pool_id(3);
    node.level = 2;
    node.title = c.title;
    write_node_marker(node);
    std::string_view line = node.heading_line.view();
    EXPECT_EQ(line.substr(0, line.find(" <!-- rv:")), c.before_marker) << c.title;
    std::optional<AtxHeading> back = parse_atx_heading(line.substr(0, line.size() - 1));
    ASSERT_TRUE(back.has_value()) << c.title;
    EXPECT_EQ(back->title, c.title) << line;
  }

  // The same through a whole document: the role repair rebuilds the inbox's line (making it
  // aside), and the rendered text parses back with the title it had.
  for (std::string title : {"a #", "#", "C#", "## #"}) {
    const std::string text =
        "# Book <!-- rv:" + pool_id(1) + " -->\n## " + title + " # <!-- rv:" + pool_id(2) + " role=inbox -->\n";
    Document doc = parse_document(text, "stem", false);
    ASSERT_TRUE(doc.roles_repaired) << text;
    ASSERT_EQ(doc.node(pool_id(2))->title, title);
    Document again = parse_document(render_document_text(doc), "stem", false);
    EXPECT_EQ(again.node(pool_id(2))->title, title) << render_document_text(doc);
    EXPECT_TRUE(again.node(pool_id(2))->aside);
  }
}

}  // namespace
}  // namespace scrivlane::document
