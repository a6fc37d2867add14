/*
 * Checks code-span blanking, link extraction, edge collection and label refresh, first with
 * written-out tables and then against slow, direct versions in namespace literal on seeded random
 * input. Table text passes through expand to get real ids, make_doc builds nodes directly where
 * the parser is not needed, and the describe overloads turn results back into short strings. In
 * namespace literal, blank feeds extract, and both edges and refresh run that pair on lines the
 * raw block scanner lets through. The random tests refresh two copies of one document, one by each
 * form, and need equal bodies.
 */
#include "document/links.h"

#include <cctype>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/utf.h"
#include "document/lines.h"
#include "document/link_labels.h"
#include "document/parser.h"
#include "document/raw_block_scanner.h"
#include "document/renderer.h"

namespace scrivlane::document {
namespace {

// Ids used in fixtures; tables write them as {A}, {B}, {C} and {a} (A in lower case).
const std::string kA = "01J0000000000000000000000A";
const std::string kB = "01J0000000000000000000000B";
const std::string kC = "01J0000000000000000000000C";
// Valid as link text but equal to kA only when case is ignored. Node lookup is by exact id, so a
// link to it dangles even when kA exists.
const std::string kLowerA = "01j0000000000000000000000a";

// Swaps each known placeholder for its 26-character id, so offsets in the expected strings count
// the id and not the three characters of the placeholder. Braces around other letters are copied
// as they are.
std::string expand(std::string_view pattern) {
  std::string out;
  for (size_t i = 0; i < pattern.size(); ++i) {
    // The closing brace must lie inside the pattern, so a "{" near the end is copied as text and
    // nothing is read past the end.
    if (pattern[i] == '{' && i + 2 < pattern.size() && pattern[i + 2] == '}') {
      switch (pattern[i + 1]) {
        case 'A':
          out += kA;
          // Skips the letter and the brace. The continue belongs to the for loop, not the switch,
          // so its ++i takes the third step and the push_back below is not reached.
          i += 2;
          continue;
        case 'B':
          out += kB;
          i += 2;
          continue;
        case 'C':
          out += kC;
          i += 2;
          continue;
        case 'a':
          out += kLowerA;
          i += 2;
          continue;
      }
    }
    out.push_back(pattern[i]);
  }
  return out;
}

// The reverse of expand for whole ids. Other ids, such as "root", come back unchanged.
std::string short_id(const std::string& id) {
  if (id == kA) return "A";
  if (id == kB) return "B";
  if (id == kC) return "C";
  if (id == kLowerA) return "a";
  return id;
}

// "ref A [0,2]" / "embed B rel=x [1,3]", joined by "; ".
std::string describe(const std::vector<NodeLink>& links) {
  std::string out;
  for (const NodeLink& l : links) {
    if (!out.empty()) out += "; ";
    out += l.embed ? "embed " : "ref ";
    out += short_id(l.target);
    // An empty but present rel would print as " rel=", so a test can tell it from an absent one.
    if (l.rel) out += " rel=" + *l.rel;
    out += " [" + std::to_string(l.label_start) + "," + std::to_string(l.label_end) + "]";
  }
  return out;
}

// "root->A ref@12 rel=x dangling", joined by "; ".
std::string describe(const std::vector<Edge>& edges) {
  std::string out;
  for (const Edge& e : edges) {
    if (!out.empty()) out += "; ";
    out += short_id(e.from) + "->" + short_id(e.to) + " " + std::string(edge_kind_name(e.kind)) + "@" +
           std::to_string(e.target_at);
    if (e.rel) out += " rel=" + *e.rel;
    if (e.dangling) out += " dangling";
  }
  return out;
}

// Input for one child node in make_doc, which derives the heading line from the id and title.
struct Section {
  std::string id;
  std::string title;
  std::string body;
};

// A root with `root_body` and level-1 children in the given order.
Document make_doc(std::string root_body, const std::vector<Section>& sections) {
  // Nodes are put together by hand, so a body goes in exactly as given, without the parser
  // splitting it into sections or changing it.
  Document doc;
  Node root;
  root.id = std::string(kRootId);
  root.title = "stem";
  root.body = std::move(root_body);
  for (const Section& s : sections) {
    Node n;
    n.id = s.id;
    n.title = s.title;
    n.body = s.body;
    n.parent = root.id;
    n.level = 1;
    n.heading_line = "# " + s.title + " <!-- rv:" + s.id + " -->\n";
    // The order of this list is the outline order, and so the order in which collect_edges reports
    // the sections.
    root.children.push_back(s.id);
    insert_node(doc, std::move(n));
  }
  // The root goes in last because the loop is still filling its list of children, and the move
  // gives the node away.
  insert_node(doc, std::move(root));
  return doc;
}

// Returns a copy, so text taken before a refresh can still be compared after the node's body is
// replaced. The id must name a node, since the pointer is not tested.
std::string body_of(const Document& doc, const std::string& id) { return std::string(doc.node(id)->body.view()); }

// ---------------------------------------------------------------------------------------------
// Code spans

TEST(BlankCodeSpans, BlanksMatchedRunsOnlyAndKeepsOffsets) {
  struct Case {
    const char* line;
    const char* blanked;
  } cases[] = {
      {"a `b` c", "a     c"}, {"``a`b``!", "       !"},  // a shorter run inside a span is passed over
      {"`a", "`a"},                                      // no closing run: plain text
      {"``a` b`", "``a    "},                            // unmatched opening run, then a span of single backticks
      {"\\`a`", "\\   "},                                // backslashes do not escape backticks
      {"`a``b`", "      "},                              // the run of two is passed over while looking for one
      {"```", "```"},         {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(blank_code_spans(c.line), c.blanked) << c.line;
  }
  // Line feeds inside a span stay.
  EXPECT_EQ(blank_code_spans("`a\nb`"), "  \n  ");
}

// ---------------------------------------------------------------------------------------------
// Link grammar

TEST(ExtractLinks, Grammar) {
  struct Case {
    const char* line;
    const char* links;
  } cases[] = {
      {"[x](rv://{A})", "ref A [0,2]"},
      {"![x](rv://{A})", "embed A [1,3]"},
      {"[](rv://{A})", "ref A [0,1]"},
      {"[x](rv://{A}?rel=but)", "ref A rel=but [0,2]"},
      {"[x](rv://{A}?rel=a b)c)", "ref A rel=a b [0,2]"},  // rel ends at the first ")"
      {"[x](rv://{A}?x)", "ref A [0,2]"},
      {"[x](rv://{A}?rel=)", "ref A [0,2]"},
      {"![x](rv://{A}?rel=but)", "embed A rel=but [1,3]"},  // the reader keeps it; edges drop it
      {"[x](rv://{A} \"title\")", ""},
      {"[x](rv://{A}", ""},
      {"[x] (rv://{A})", ""},
      {"[x]( rv://{A})", ""},
      {"[x](rv://01J000000000000000000000I)", ""},  // I is no ULID letter
      {"[x](rv://01J00000000000000000000A)", ""},   // 25 characters before ")"
      {"[x](rv://{a})", "ref a [0,2]"},             // lower case stays as written
      {"](rv://{A})", ""},
      {"x] [y](rv://{A})", "ref A [3,5]"},
      {"\\[x](rv://{A})", ""},
      {"\\\\[x](rv://{A})", "ref A [2,4]"},
      {"[a [b] c](rv://{A})", "ref A [0,8]"},
      {"[a \\] b](rv://{A})", "ref A [0,7]"},
      {"[a [b c](rv://{A})", "ref A [3,7]"},
      {"[a] b](rv://{A})", ""},
      {"see [a](rv://{A}) and ![b](rv://{B}?rel=r).", "ref A [4,6]; embed B rel=r [46,48]"},
      {"[x](rv://{A}?y](rv://{B})", "ref A [0,2]"},  // the query runs to the first ")"
      // A "]" preceded by an odd number of backslashes closes no label.
      {"[x\\](rv://{A})", ""},
      {"[C:\\](rv://{A})", ""},
      {"[x\\\\](rv://{A})", "ref A [0,4]"},
      {"[see\\](rv://{B})](rv://{A})", "ref A [0,39]"},
  };
  for (const Case& c : cases) {
    std::string line = expand(c.line);
    // No line in this table has a backtick, so the lines can go to extract_links without
    // blank_code_spans first.
    EXPECT_EQ(describe(extract_links(line)), c.links) << c.line;
  }
}

// ---------------------------------------------------------------------------------------------
// Edges

TEST(CollectEdges, OrderKindsDanglingAndUtf16Offsets) {
  // Alpha's second line starts at unit 90, counting the "\r\n" before it as two. The emoji takes
  // 90 and 91, the Chinese character 92, "[y](" 93 to 96, so the target is at 97. kC has no
  // section and {a} matches no id exactly, so both dangle. In Beta the fence, the div block and
  // the comment hide their links, but still count towards offset 143.
  Document doc = make_doc(expand("intro [r](rv://{A})\n"),
                          {
                              {kA, "Alpha",
                               expand("`[c](rv://{B})` then [x](rv://{B}?rel=but)\r\n"  // code span, then a link
                                      "😀中[y](rv://{C})\n"                              // astral counts 2, Chinese 1
                                      "![e](rv://{B}?rel=ignored) [l](rv://{a})")},     // last line without ending
                              {kB, "Beta",
                               expand("```\n[f](rv://{A})\n```\n"
                                      "<div>\n[h](rv://{A})\n\n"
                                      "<!-- [k](rv://{A}) -->\n"
                                      "    [i](rv://{A})\n")},  // indented code is no raw block
                          });

  EXPECT_EQ(describe(collect_edges(doc)),
            "root->A ref@10; "
            "A->B ref@48 rel=but; "
            "A->C ref@97 dangling; "
            "A->B embed@135; "
            "A->a ref@184 dangling; "
            "B->A ref@143");
}

TEST(CollectEdges, EmptyBodiesGiveNoEdges) { EXPECT_TRUE(collect_edges(make_doc("", {{kA, "Alpha", ""}})).empty()); }

// ---------------------------------------------------------------------------------------------
// Label refresh

TEST(RefreshLinkLabels, SetsLabelsToTitlesOutsideRawTextAndCode) {
  // The link to C keeps its label because no node has that id, so there is no title to take. The
  // links in the code span and in the fence do have a target but are not read as links.
  Document doc = make_doc(expand("[old](rv://{A}) ![old](rv://{B}) [keep](rv://{C}) `[code](rv://{A})`\n"
                                 "```\n[raw](rv://{A})\n```\n"),
                          {{kA, "Alpha", ""}, {kB, "Beta", expand("[Alpha](rv://{A})\n")}});
  // Holds the buffer from before the refresh. The same_buffer check below then shows that the body
  // was not even rewritten with equal text, which comparing strings would miss.
  SharedText beta_body = doc.node(kB)->body;

  EXPECT_TRUE(refresh_link_labels(doc));
  EXPECT_EQ(body_of(doc, "root"), expand("[Alpha](rv://{A}) ![Beta](rv://{B}) [keep](rv://{C}) `[code](rv://{A})`\n"
                                         "```\n[raw](rv://{A})\n```\n"));
  // A body whose labels are current is not replaced.
  EXPECT_TRUE(doc.node(kB)->body.same_buffer(beta_body));
  // The result says whether any body changed, so a second run over current labels must give false.
  EXPECT_FALSE(refresh_link_labels(doc));
}

TEST(RefreshLinkLabels, EscapesTitlesAndKeepsReadingTheSameLinks) {
  // The label column is the title as it must stand in the text, with a backslash before each
  // bracket and backslash. An empty title is valid too and turns "[x]" into "[]".
  struct Case {
    const char* title;
    const char* label;
  } cases[] = {
      {"a]b", "a\\]b"},   {"[x] y", "\\[x\\] y"},
      {"C:\\", "C:\\\\"}, {"see](rv://{B})", "see\\](rv://{B})"},  // would otherwise turn into a link to B
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    Document doc =
        make_doc(expand("see [x](rv://{A}) and [y](rv://{C})\n"), {{kA, expand(c.title), ""}, {kB, "Beta", ""}});
    ASSERT_TRUE(refresh_link_labels(doc));
    std::string label = expand(c.label);
    EXPECT_EQ(body_of(doc, "root"), "see [" + label + expand("](rv://{A}) and [y](rv://{C})\n"));
    EXPECT_EQ(describe(collect_edges(doc)), "root->A ref@" + std::to_string(7 + label.size()) + "; root->C ref@" +
                                                std::to_string(48 + label.size()) + " dangling");
    // Saving twice changes nothing more.
    EXPECT_FALSE(refresh_link_labels(doc));
  }
}

// A line is refreshed as a whole or not at all: if the new text would yield other links, or change
// how later lines are scanned, none of its labels change. Other lines of the body are still
// refreshed.
TEST(RefreshLinkLabels, LineThatWouldReadDifferentlyKeepsAllItsLabels) {
  struct Case {
    const char* name;
    const char* body;
    const char* title_a;
    const char* refreshed;
  } cases[] = {
      // A backtick in the title would open a code span with the later backtick and hide the link;
      // the link to B on the same line keeps its stale label as well.
      {"code span", "[old](rv://{B}) [x](rv://{A}) `c`\n", "a`b", "[old](rv://{B}) [x](rv://{A}) `c`\n"},
      // The refreshed line would be a complete HTML tag, raw up to the next blank line, which
      // would hide the next line's link on the next load.
      {"html block", "<a b=[old x](rv://{A})>\n[z](rv://{B})\n", "yz", "<a b=[old x](rv://{A})>\n[Beta](rv://{B})\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Document doc = make_doc(expand(c.body), {{kA, c.title_a, ""}, {kB, "Beta", ""}});
    std::vector<Edge> before = collect_edges(doc);
    // The result is ignored because the cases differ: the first leaves the body as it was, the
    // second still refreshes its second line.
    refresh_link_labels(doc);
    EXPECT_EQ(body_of(doc, "root"), expand(c.refreshed));
    std::vector<Edge> after = collect_edges(doc);
    ASSERT_EQ(after.size(), before.size());
    for (size_t i = 0; i < after.size(); ++i) {
      // A new label length moves the targets after it, so the offset is evened out and the rest of
      // the edge is compared.
      after[i].target_at = before[i].target_at;
      EXPECT_EQ(after[i], before[i]);
    }
  }
}

// A root body that is front matter only because a label holds ": " keeps that label: refreshed,
// the block would stop being front matter and the next load would find a section in it (and the
// reverse: a label that would make a thematic break and key-less lines front matter stays).
// Links the front-matter test does not depend on are refreshed as ever.
TEST(RefreshLinkLabels, RootBodyKeepsItsFrontMatterTest) {
  // The line "# x" stands between the two "---" lines and is no heading as long as the block is
  // front matter. That depends on "a: " inside the first label, which the title "T" would remove.
  const std::string text = expand(
      "---\n\n[a: b](rv://{A})\n# x\n---\nafter [old](rv://{A})\n# T <!-- rv:{A} -->\n"
      "body [zz](rv://{A})\n");
  Document doc = parse_document(text, "stem", true);
  ASSERT_FALSE(doc.rewritten);
  // The root and the section T. A third node would mean that "# x" had been read as a heading.
  ASSERT_EQ(doc.nodes.size(), 2u);
  ASSERT_TRUE(refresh_link_labels(doc));
  EXPECT_EQ(body_of(doc, "root"), expand("---\n\n[a: b](rv://{A})\n# x\n---\nafter [T](rv://{A})\n"));
  EXPECT_EQ(body_of(doc, kA), expand("body [T](rv://{A})\n"));
  // The next load reads the saved text as the same two sections and rewrites nothing.
  const std::string saved = render_document_text(doc);
  Document loaded = parse_document(saved, "stem", true);
  EXPECT_FALSE(loaded.rewritten);
  // Had the first label been refreshed, "# x" would become a section here and the count would be
  // 3.
  EXPECT_EQ(loaded.nodes.size(), 2u);
  EXPECT_EQ(render_document_text(loaded), saved);

  // In the first case the title "a: b" would supply the missing key line, so the label between the
  // "---" lines stays while the same link after them is refreshed. In the other two the label does
  // not decide the outcome, so it follows the title.
  struct Case {
    const char* name;
    const char* root_body;
    const char* title_a;
    const char* refreshed;
  } cases[] = {
      {"label would make a key line", "---\n\n[ab](rv://{A})\n---\n[ab](rv://{A})\n", "a: b",
       "---\n\n[ab](rv://{A})\n---\n[a: b](rv://{A})\n"},
      {"text on the second line: front matter either way", "---\nt [a: b](rv://{A})\n---\n", "T",
       "---\nt [T](rv://{A})\n---\n"},
      {"no closing line", "---\n\n[a: b](rv://{A})\n", "T", "---\n\n[T](rv://{A})\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Document d = make_doc(expand(c.root_body), {{kA, c.title_a, ""}});
    refresh_link_labels(d);
    EXPECT_EQ(body_of(d, "root"), expand(c.refreshed));
  }
}

// The link to A lies inside the label of the link to B. Writing the outer label would erase the
// inner link, so both are left, while the separate third link on the line is refreshed.
TEST(RefreshLinkLabels, OverlappingLabelsAreLeftAlone) {
  Document doc =
      make_doc(expand("[a [b](rv://{A}) c](rv://{B}) [d](rv://{A})\n"), {{kA, "Alpha", ""}, {kB, "Beta", ""}});
  ASSERT_TRUE(refresh_link_labels(doc));
  EXPECT_EQ(body_of(doc, "root"), expand("[a [b](rv://{A}) c](rv://{B}) [Alpha](rv://{A})\n"));
}

// A body whose every label already reads as its target's title is passed over without reading its
// lines; these bodies look so at a glance but are not, or are and must be kept whole.
TEST(RefreshLinkLabels, BodiesThatLookCurrentAtAGlance) {
  // The traps are labels whose last part reads like the title. In "[x \[Alpha]" the bracket before
  // Alpha is escaped, and in "[x `y [Alpha`]" it is inside a code span, so the label really begins
  // at the first "[" and is stale. In "[[Alpha]" the inner bracket does open the label, so it is
  // current.
  struct Case {
    const char* name;
    const char* body;
    const char* refreshed;  // nullptr: unchanged, the same buffer kept
  } cases[] = {
      {"no links", "plain ] text (rv://x)\n", nullptr},
      {"labels match", "[Alpha](rv://{A}) ![a\\]b](rv://{B}) [x](rv://{C}) [x](rv://)\n", nullptr},
      {"nested opening bracket", "[[Alpha](rv://{A})\n", nullptr},
      {"one label changed", "[Alpha](rv://{A}) [old](rv://{A})\n", "[Alpha](rv://{A}) [Alpha](rv://{A})\n"},
      {"title read from an escaped bracket", "[x \\[Alpha](rv://{A})\n", "[Alpha](rv://{A})\n"},
      {"title inside a code span", "[x `y [Alpha`](rv://{A}) z\n", "[Alpha](rv://{A}) z\n"},
      {"front matter label current", "---\ntitle: [Alpha](rv://{A})\n---\n", nullptr},
      {"front matter label changed", "---\ntitle: [old](rv://{A})\n---\n", "---\ntitle: [Alpha](rv://{A})\n---\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Beta's body is current in every case, so its buffer must survive even when the root body is
    // rewritten.
    Document doc = make_doc(expand(c.body), {{kA, "Alpha", ""}, {kB, "a]b", expand("[Alpha](rv://{A})\n")}});
    SharedText root_body = doc.node("root")->body;
    SharedText beta_body = doc.node(kB)->body;
    EXPECT_EQ(refresh_link_labels(doc), c.refreshed != nullptr);
    if (c.refreshed == nullptr) {
      EXPECT_TRUE(doc.node("root")->body.same_buffer(root_body));
    } else {
      EXPECT_EQ(body_of(doc, "root"), expand(c.refreshed));
    }
    EXPECT_TRUE(doc.node(kB)->body.same_buffer(beta_body));
    EXPECT_FALSE(refresh_link_labels(doc));
  }
}

// ---------------------------------------------------------------------------------------------
// The fast forms against literal transcriptions of the algorithms, on small random inputs.

namespace literal {

// For each opening run, searches forward for a run of the same length, which may take quadratic
// time but follows the rule directly. Reads the input and writes to a copy, so blanked spans do
// not affect the search.
std::string blank(std::string_view line) {
  std::string out(line);
  size_t i = 0;
  while (i < line.size()) {
    if (line[i] != '`') {
      ++i;
      continue;
    }
    size_t start = i;
    while (i < line.size() && line[i] == '`') ++i;
    size_t n = i - start;
    // When no run matches, i still points just after the opening run, so those backticks stay and
    // scanning goes on from there. In "``a` b`" the run of two finds no partner, then the single
    // one at 3 closes at 6.
    for (size_t j = i; j < line.size();) {
      if (line[j] != '`') {
        ++j;
        continue;
      }
      size_t run = j;
      while (j < line.size() && line[j] == '`') ++j;
      if (j - run == n) {
        for (size_t b = start; b < j; ++b) {
          if (out[b] != '\n') out[b] = ' ';
        }
        i = j;
        break;
      }
    }
  }
  return out;
}

// An even number of backslashes escape each other and leave the character active; an odd number
// leaves one over for it. The n < pos test stops the count at the start of the line.
bool escaped(std::string_view line, size_t pos) {
  size_t n = 0;
  while (n < pos && line[pos - 1 - n] == '\\') ++n;
  return n % 2 == 1;
}

std::vector<NodeLink> extract(std::string_view line) {
  std::vector<NodeLink> links;
  const std::string_view mark = "](rv://";
  size_t pos = 0;
  while (true) {
    size_t d = line.find(mark, pos);
    if (d == std::string_view::npos) return links;
    size_t id = d + mark.size();
    if (escaped(line, d)) {
      pos = id;
      continue;
    }
    // The length is tested first, so the loop never reads past the line.
    bool valid = line.size() >= id + 26;
    for (size_t k = 0; valid && k < 26; ++k) {
      char c = static_cast<char>(std::toupper(static_cast<unsigned char>(line[id + k])));
      valid = std::isdigit(static_cast<unsigned char>(c)) ||
              (c >= 'A' && c <= 'Z' && c != 'I' && c != 'L' && c != 'O' && c != 'U');
    }
    if (!valid) {
      pos = id;
      continue;
    }
    // The first ")" after the id ends the link, so a rel text cannot hold one. "?rel=a b)c)" gives
    // "a b".
    size_t close = line.find(')', id + 26);
    if (close == std::string_view::npos) {
      pos = id + 26;
      continue;
    }
    std::string_view between = line.substr(id + 26, close - id - 26);
    if (!between.empty() && between[0] != '?') {
      pos = id + 26;
      continue;
    }
    // Moves past the ")" before the label is looked for, so a mark inside the query is not tried
    // as a link of its own, even when no "[" is found for this one.
    pos = close + 1;
    int depth = 1;
    std::optional<size_t> start;
    for (size_t i = d; i-- > 0;) {
      if (escaped(line, i)) continue;
      if (line[i] == ']') ++depth;
      if (line[i] == '[' && --depth == 0) {
        start = i;
        break;
      }
    }
    if (!start) continue;
    NodeLink link;
    link.target = std::string(line.substr(id, 26));
    // More than 5 characters are needed, so a bare "?rel=" leaves rel unset instead of empty.
    if (between.size() > 5 && between.substr(0, 5) == "?rel=") {
      link.rel = std::string(between.substr(5));
    }
    link.label_start = *start;
    link.label_end = d;
    link.embed = *start > 0 && line[*start - 1] == '!';
    links.push_back(link);
  }
}

std::vector<Edge> edges(const Document& doc) {
  std::vector<Edge> out;
  for (const std::string& id : doc.subtree_ids("root")) {
    std::string_view body = doc.node(id)->body.view();
    // A fresh scanner for each body, so an unclosed fence in one section does not make the next
    // one raw.
    RawBlockScanner scanner(false);
    size_t line_start = 0;
    for (const SourceLine& line : split_lines(body)) {
      // Every line has to go through the scanner in order, raw or not, because its state decides
      // how the following lines are read.
      if (!scanner.scan_line(line.content)) {
        for (const NodeLink& link : extract(blank(line.content))) {
          Edge e;
          e.from = id;
          e.to = link.target;
          e.kind = link.embed ? EdgeKind::embed : EdgeKind::ref;
          if (!link.embed) e.rel = link.rel;
          e.dangling = doc.node(link.target) == nullptr;
          e.target_at = base::utf16_len(body.substr(0, line_start + link.label_end + 2));
          out.push_back(e);
        }
      }
      line_start += line.size();
    }
  }
  return out;
}

// Offsets are left out on purpose, since a new label moves them. Target, embed and rel must match
// in the same order.
bool same_reading(const std::vector<NodeLink>& a, const std::vector<NodeLink>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].target != b[i].target || a[i].embed != b[i].embed || a[i].rel != b[i].rel) {
      return false;
    }
  }
  return true;
}

// Two scanners that agree here are taken to read the following lines alike. This is how refresh
// notices a label that would open or close a block.
bool same_state(const RawBlockScanner& a, const RawBlockScanner& b) {
  return a.fence_open == b.fence_open && a.fence_char == b.fence_char && a.fence_length == b.fence_length &&
         a.html_end_marker == b.html_end_marker && a.front_matter_open == b.front_matter_open &&
         a.expect_front_matter == b.expect_front_matter && a.in_html_comment == b.in_html_comment &&
         a.in_raw_tag_block == b.in_raw_tag_block && a.in_html_block == b.in_html_block &&
         a.in_paragraph == b.in_paragraph;
}

// The half-open byte range from begin to end is replaced by text. Offsets are relative to the line
// while a line is being checked, and to the body once accepted.
struct Replacement {
  size_t begin, end;
  std::string text;
};

// Plans the edits line by line, tries them on a copy of the line, and applies the accepted ones
// after the whole body has been read, so the line views and offsets stay valid meanwhile.
void refresh(Document& doc) {
  for (const std::string& id : doc.subtree_ids("root")) {
    Node& node = *doc.node(id);
    std::string body(node.body.view());
    RawBlockScanner scanner(false);
    std::vector<Replacement> body_replacements;
    size_t line_start = 0;
    for (const SourceLine& line : split_lines(body)) {
      // Saved before the line is scanned, so the changed line can later be scanned from the same
      // starting state.
      RawBlockScanner before = scanner;
      bool raw = scanner.scan_line(line.content);
      std::vector<Replacement> mine;
      std::vector<NodeLink> links = raw ? std::vector<NodeLink>{} : extract(blank(line.content));
      for (size_t i = 0; i < links.size(); ++i) {
        bool overlaps = false;
        for (size_t j = 0; j < links.size(); ++j) {
          // Two closed ranges overlap when each begins no later than the other ends. Both links of
          // such a pair are skipped, as each meets the other in its own turn.
          overlaps |=
              j != i && links[j].label_start <= links[i].label_end && links[i].label_start <= links[j].label_end;
        }
        const Node* target = doc.node(links[i].target);
        if (overlaps || target == nullptr) continue;
        std::string wanted;
        for (char c : target->title) {
          if (c == '\\') wanted += "\\\\";
          else if (c == '[') wanted += "\\[";
          else if (c == ']') wanted += "\\]";
          else wanted += c;
        }
        size_t b = links[i].label_start + 1, e = links[i].label_end;
        if (line.content.substr(b, e - b) != wanted) mine.push_back({b, e, wanted});
      }
      if (!mine.empty()) {
        std::string changed(line.content);
        // Works from the last edit to the first, so a change in length does not shift the edits
        // still to come.
        for (size_t k = mine.size(); k-- > 0;) {
          changed.replace(mine[k].begin, mine[k].end - mine[k].begin, mine[k].text);
        }
        RawBlockScanner check = before;
        // The changed line must still not be raw, must leave the scanner in the state the old line
        // left it in, and must yield the same links. If one test fails, all edits of this line are
        // dropped.
        if (!check.scan_line(changed) && same_state(check, scanner) && same_reading(extract(blank(changed)), links)) {
          for (Replacement& r : mine) {
            body_replacements.push_back({line_start + r.begin, line_start + r.end, r.text});
          }
        }
      }
      line_start += line.size();
    }
    for (size_t k = body_replacements.size(); k-- > 0;) {
      const Replacement& r = body_replacements[k];
      body.replace(r.begin, r.end - r.begin, r.text);
    }
    // Assigned even when nothing changed, so tests compare the text of literal results and not
    // their buffers.
    node.body = body;
  }
}

}  // namespace literal

// Whole links, bare marks and single special characters are mixed, so joining them gives both
// valid links and near misses, such as a mark followed by a separate id.
const char* const kPieces[] = {
    "[",
    "]",
    "\\",
    "`",
    "``",
    "!",
    "(",
    ")",
    " ",
    "x",
    "?",
    "?rel=",
    "中",
    "😀",
    "](rv://",
    "](rv://{A})",
    "](rv://{B}?rel=q)",
    "](rv://{a}?x)",
    "[t](rv://{A})",
    "![e](rv://{C})",
    "{B}",
    ")",
};
const char* const kLineStarts[] = {"", "", "", "```", "~~~", "<div>", "<!--", "-->", "    ", "<a b=", "---", "# "};
// Several of these need escaping, and some hold backticks or a ">" that could change how the line
// around the label is read, which exercises the path that drops a line's edits.
const char* const kTitles[] = {"x", "a]b", "`", "``", "\\", "[", "see](rv://{B})", "C:\\", "y z", "中😀", "b=x>", "t"};

// About one line in four starts with text that can affect block scanning; 0 to 11 random pieces
// follow.
std::string random_line(std::mt19937_64& rng) {
  std::string line;
  if (rng() % 4 == 0) line += kLineStarts[rng() % std::size(kLineStarts)];
  size_t pieces = rng() % 12;
  for (size_t i = 0; i < pieces; ++i) line += expand(kPieces[rng() % std::size(kPieces)]);
  return line;
}

std::string random_body(std::mt19937_64& rng) {
  std::string body;
  size_t lines = rng() % 6;
  for (size_t i = 0; i < lines; ++i) {
    body += random_line(rng);
    switch (rng() % 4) {
      case 0:
        body += "\r\n";
        break;
      case 1:
        // Only the last line may go without an ending. On an earlier line this case falls through
        // and adds a line feed.
        if (i + 1 == lines) break;
        [[fallthrough]];
      default:
        body += "\n";
    }
  }
  return body;
}

// All three upper-case ids name sections here, so a link to the lower-case form of A is what
// supplies dangling targets.
Document random_doc(std::mt19937_64& rng) {
  auto title = [&] { return expand(kTitles[rng() % std::size(kTitles)]); };
  return make_doc(random_body(rng),
                  {{kA, title(), random_body(rng)}, {kB, title(), random_body(rng)}, {kC, title(), random_body(rng)}});
}

TEST(LinksAgainstLiteralForms, CodeSpansAndLinks) {
  std::mt19937_64 rng(20240601);
  for (int i = 0; i < 20000; ++i) {
    std::string line = random_line(rng);
    ASSERT_EQ(blank_code_spans(line), literal::blank(line)) << line;
    std::string blanked = literal::blank(line);
    ASSERT_EQ(describe(extract_links(blanked)), describe(literal::extract(blanked))) << blanked;
    // Also compares on the unblanked line, where backticks are ordinary characters and links
    // inside code spans are found.
    ASSERT_EQ(describe(extract_links(line)), describe(literal::extract(line))) << line;
  }
}

TEST(LinksAgainstLiteralForms, EdgesAndRefresh) {
  std::mt19937_64 rng(7);
  int with_edges = 0, refreshed = 0;
  for (int i = 0; i < 3000; ++i) {
    Document doc = random_doc(rng);
    std::vector<Edge> edges = collect_edges(doc);
    ASSERT_EQ(edges, literal::edges(doc));
    with_edges += !edges.empty();
    Document fast = doc;
    Document slow = doc;
    bool changed = refresh_link_labels(fast);
    literal::refresh(slow);
    for (const auto& [id, node] : doc.nodes) {
      ASSERT_EQ(body_of(fast, id), body_of(slow, id)) << "was: " << body_of(doc, id);
    }
    // The reported result must agree with a comparison of the whole documents, so a refresh can
    // neither miss reporting a change nor claim one it did not make.
    ASSERT_EQ(changed, !(fast == doc));
    refreshed += changed;
  }
  // The inputs must reach links and refreshes often enough to compare them.
  EXPECT_GT(with_edges, 1500);
  EXPECT_GT(refreshed, 500);
}

// Documents with many links: the check that passes over current bodies looks targets up in a
// table of its own once links are many; it must answer for every body as labels_already_current
// does, and the refresh must still match the literal form. Ids differ only in their last bytes,
// as ids made in one session do; bodies also name ids of no node (one only in letter case).
TEST(LinksAgainstLiteralForms, ManyLinksAcrossManySections) {
  // The fixed seed gives the same sequence of random numbers on every run, so a failing round can
  // be repeated.
  std::mt19937_64 rng(99);
  constexpr size_t kSections = 60;
  std::vector<std::string> ids;
  for (size_t i = 0; i < kSections; ++i) ids.push_back(fmt::format("01J00000000000000000000{:03}", i));
  const std::string unknown = "01J00000000000000000000999";
  // The id of section 7 with a lower-case "j". A lookup that ignored case would wrongly find that
  // section.
  const std::string lower = "01j00000000000000000000007";
  // Sections 3, 10, 17 and so on get brackets in their titles, so their labels need escapes:
  // "t[3]" is written "t\[3\]".
  auto title_of = [](size_t i) { return i % 7 == 3 ? fmt::format("t[{}]", i) : fmt::format("T{}", i); };
  auto label_for = [&](size_t i) {
    std::string label;
    for (char c : title_of(i)) {
      if (c == '[' || c == ']' || c == '\\') label += '\\';
      label += c;
    }
    return label;
  };
  int with_stale = 0;
  for (int round = 0; round < 40; ++round) {
    std::vector<Section> sections;
    for (size_t i = 0; i < kSections; ++i) {
      std::string body;
      size_t links = rng() % 4;
      for (size_t l = 0; l < links; ++l) {
        size_t target = rng() % kSections;
        // Eight of the twelve values give a current label. The others give a stale one, targets
        // without a node, a code span before a current link, and an escaped "[" that makes the
        // search for the label go further back.
        switch (rng() % 12) {
          case 0:
            body += "[old](rv://" + ids[target] + ") ";
            break;
          case 1:
            body += "[x](rv://" + unknown + ") [y](rv://" + lower + ") ";
            break;
          case 2:
            body += "`c` [" + label_for(target) + "](rv://" + ids[target] + ") ";
            break;
          case 3:
            body += "\\[" + label_for(target) + "](rv://" + ids[target] + ")\n";
            break;
          default:
            body += "[" + label_for(target) + "](rv://" + ids[target] + ")" + (rng() % 2 ? "\n" : " ");
        }
      }
      if (rng() % 3 == 0) body += "](rv://01J";  // a mark without a whole id
      sections.push_back(Section{ids[i], title_of(i), body});
    }
    Document doc = make_doc("", sections);
    std::vector<const Node*> outline = doc.outline_nodes(kRootId);
    // Holds positions in the outline, in rising order, of the bodies that labels_already_current
    // does not pass. The comparison below therefore checks order as well as content.
    std::vector<size_t> expected;
    for (size_t k = 0; k < outline.size(); ++k) {
      if (!labels_already_current(doc, outline[k]->body.view())) expected.push_back(k);
    }
    ASSERT_EQ(stale_label_bodies(doc, outline), expected) << "round " << round;
    with_stale += !expected.empty();

    Document fast = doc;
    Document slow = doc;
    refresh_link_labels(fast);
    literal::refresh(slow);
    for (const std::string& id : ids) ASSERT_EQ(body_of(fast, id), body_of(slow, id)) << "round " << round;
  }
  // More than 30 of the 40 rounds must have a body that is not already current, or the comparison
  // would mostly be between empty lists.
  EXPECT_GT(with_stale, 30);
}

}  // namespace
}  // namespace scrivlane::document
