/*
 * Runs Markdown source through the parser and compile_markdown and compares the result with exact
 * expected text. Most cases sit in tables of source and expected output, which expect_cases feeds
 * one by one through load and compiled. Where ranges matter, the test keeps the parsed document,
 * because a range names its node by id and id_of has to look that id up by title. Each case parses
 * its own document, so no case depends on another.
 */
#include "document/reader_markdown.h"

#include <gtest/gtest.h>

#include "base/utf.h"
#include "document/parser.h"

namespace scrivlane::document {
namespace {

// "novel" is passed as the root title. It shows up in no expected text, since the root contributes
// its body alone.
Document load(std::string_view text) { return parse_document(text, "novel", false, base::sequential_ids()); }

std::string compiled(std::string_view text) { return compile_markdown(load(text)).text; }

// Returns the first match in the iteration order of the node map, so titles looked up here must be
// unique within the document.
std::string id_of(const Document& doc, std::string_view title) {
  for (const auto& [id, node] : doc.nodes) {
    // The root carries a title too, so it is skipped to keep a section of the same name findable.
    if (node.title == title && id != kRootId) return id;
  }
  return "?";
}

// No document in the link test has a node with this id, so those cases also show that a label is
// used without its target existing.
constexpr std::string_view kLink = "01ARZ3NDEKTSV4RRFFQ69G5FAV";

TEST(CompileMarkdown, WorkedExample) {
  Document doc = load("# Essay\nIntro.\n## Method\nSome text[^a].\n[^a]: See the notes.\n#### Detail\n- one\n");
  CompileOutput out = compile_markdown(doc);
  EXPECT_EQ(out.text,
            "# Essay\n\nIntro.\n\n## Method\n\nSome text[^1].\n\n**Detail**\n\n- one\n\n"
            "[^1]: See the notes.\n");
  std::string essay = id_of(doc, "Essay"), method = id_of(doc, "Method"), detail = id_of(doc, "Detail");
  // Essay's part is 8 units of heading line, an empty line and "Intro." with its line feed: 8 + 1
  // + 7 = 16. Detail ends at 62, the empty line takes unit 62, and the footnote starts at 63. That
  // last range names Method, the node holding the definition.
  EXPECT_EQ(out.ranges,
            (std::vector<CompileRange>{{essay, 0, 16}, {method, 16, 43}, {detail, 43, 62}, {method, 63, 84}}));
}

// The strings are owned because some sources are concatenated at run time around a link id.
struct TextCase {
  const char* name;
  std::string source;
  std::string expected;
};

void expect_cases(const std::vector<TextCase>& cases) {
  for (const TextCase& c : cases) {
    // Adds the case name to a failure message; EXPECT_EQ then lets the remaining cases run.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(compiled(c.source), c.expected);
  }
}

// A number belongs to a definition rather than a label: P and Q both write [^n] but get 1 and 2,
// while R, having no definition, reuses P's 1. A reference that nothing defines, such as [^y],
// stays as written and uses up no number.
TEST(CompileMarkdown, Footnotes) {
  expect_cases({
      {"repeated reference keeps its number", "x[^x] y[^x] z[^y] [^ y] m[^x]:\n[^x]: X.\n",
       "x[^1] y[^1] z[^y] [^ y] m[^x]:\n\n[^1]: X.\n"},
      {"numbered by first reference, not by definition", "[^b] then [^a]\n\n[^a]: A\n[^b]: B\n",
       "[^1] then [^2]\n\n[^1]: B\n[^2]: A\n"},
      {"each node's own definition wins; others use the first definer",
       "# P\nsee[^n]\n[^n]: from P\n## Q\nsee[^n]\n[^n]: from Q\n## R\nsee[^n]\n",
       "# P\n\nsee[^1]\n\n## Q\n\nsee[^2]\n\n## R\n\nsee[^1]\n\n[^1]: from P\n[^2]: from Q\n"},
      {"continuation lines are carried; an empty line ends the definition",
       "t[^c]\n[^c]: one\n    two\n\tthree\n\n    code\n", "t[^1]\n\n    code\n\n[^1]: one\n    two\n\tthree\n"},
      {"second definition in one body is dropped", "r[^d]\n[^d]: first\n[^d]: second\n", "r[^1]\n\n[^1]: first\n"},
      {"definition inside a fence stays and defines nothing", "r[^f]\n```\n[^f]: no\n```\n",
       "r[^f]\n```\n[^f]: no\n```\n"},
      {"reference in a code span stays", "`[^e]` [^e]\n[^e]: E\n", "`[^e]` [^1]\n\n[^1]: E\n"},
      {"unused definitions are left out", "plain\n[^u]: unused\n", "plain\n"},
      {"links in a definition stay", "n[^l]\n[^l]: [x](rv://01ARZ3NDEKTSV4RRFFQ69G5FAV)\n",
       "n[^1]\n\n[^1]: [x](rv://01ARZ3NDEKTSV4RRFFQ69G5FAV)\n"},
  });
}

TEST(CompileMarkdown, NodeLinksBecomeLabels) {
  const std::string id(kLink);
  expect_cases({
      {"reference", "See [label](rv://" + id + ") here.\n", "See label here.\n"},
      {"embed with a relation", "![label](rv://" + id + "?rel=but)\n", "（见「label」）\n"},
      {"escaped bracket in the label", "[a\\]b](rv://" + id + ")\n", "a]b\n"},
      {"link in a code span stays", "`[c](rv://" + id + ")` [d](rv://" + id + ")\n", "`[c](rv://" + id + ")` d\n"},
      {"link in a fence stays", "```\n[c](rv://" + id + ")\n```\n", "```\n[c](rv://" + id + ")\n```\n"},
      {"dangling and several per line", "[a](rv://" + id + ") and ![b](rv://" + id + ")\n", "a and （见「b」）\n"},
  });
}

// A flat title shares a line with plain text but stands alone before a block. "1." counts as a
// block and "2." does not, matching the CommonMark rule that only a list starting at 1 can
// interrupt a paragraph. In the last case the root body loses its final line feed but keeps the
// carriage return before it; one line feed then ends the part and another separates it from the
// heading.
TEST(CompileMarkdown, RenderModes) {
  expect_cases({
      {"level 4 runs the bold title into text", "#### Title\nText\n", "**Title** Text\n"},
      {"quote", "#### Title\n> q\n", "**Title**\n\n> q\n"},
      {"table", "#### Title\n| a |\n", "**Title**\n\n| a |\n"},
      {"list one", "#### Title\n1. item\n", "**Title**\n\n1. item\n"},
      {"list two runs in", "#### Title\n2. item\n", "**Title** 2. item\n"},
      {"fence", "#### Title\n```\nx\n```\n", "**Title**\n\n```\nx\n```\n"},
      {"footnote reference", "#### Title\n[^z] z\n[^z]: Z\n", "**Title**\n\n[^1] z\n\n[^1]: Z\n"},
      {"empty body", "##### Title\n", "**Title**\n"},
      {"flat title trimmed of white space", "#### \u3000T\u3000\nx\n", "**T** x\n"},
      {"heading title as stored", "### \u3000T\u3000\nx\n", "### \u3000T\u3000\n\nx\n"},
      {"render=flat at level 1", "# T <!-- rv:01ARZ3NDEKTSV4RRFFQ69G5FAV render=flat -->\nx\n", "**T** x\n"},
      {"render=heading at level 5", "##### T <!-- rv:01ARZ3NDEKTSV4RRFFQ69G5FAV render=heading -->\n", "##### T\n"},
      {"render=silent", "# T <!-- rv:01ARZ3NDEKTSV4RRFFQ69G5FAV render=silent -->\n\nx\n\n", "x\n"},
      {"silent with an empty body adds nothing",
       "# A\na\n## T <!-- rv:01ARZ3NDEKTSV4RRFFQ69G5FAV render=silent -->\n## B\n", "# A\n\na\n\n## B\n"},
      {"only line feeds are trimmed", "r\r\n\r\n# T\n\n  x \r\n\n", "r\r\n\r\n\n# T\n\n  x \r\n"},
  });
}

// "Below" has no aside flag of its own and disappears through its parent, while "K", a sibling of
// the aside section, stays. The footnote under "Dead" is referenced only there, so no footnote
// block appears.
TEST(CompileMarkdown, LeavesOutAsideAndSpecialSectionsWithTheirSubtrees) {
  expect_cases({
      {"empty document", "", ""},
      {"aside, inbox and graveyard",
       "# T\nt\n## A <!-- rv:01ARZ3NDEKTSV4RRFFQ69G5FAV aside -->\n### Below\nb\n## K\nk\n"
       "## 收集箱 <!-- rv:01ARZ3NDEKTSV4RRFFQ69G5FAW aside role=inbox -->\n### In\ni\n"
       "## 坟场 <!-- rv:01ARZ3NDEKTSV4RRFFQ69G5FAX aside role=grave -->\n### Dead\nd[^q]\n[^q]: Q\n",
       "# T\n\nt\n\n## K\n\nk\n"},
  });
  EXPECT_TRUE(compile_markdown(load("")).ranges.empty());
}

TEST(CompileMarkdown, RangesCountUtf16Units) {
  Document doc = load("# 𝄞\n## B\nb[^n]\n[^n]: 𝄞\n");
  CompileOutput out = compile_markdown(doc);
  EXPECT_EQ(out.text, "# 𝄞\n\n## B\n\nb[^1]\n\n[^1]: 𝄞\n");
  std::string a = id_of(doc, "𝄞"), b = id_of(doc, "B");
  // "# 𝄞\n" is 5 units; B's range starts with the separating line feed; the empty line before
  // the footnotes belongs to no range.
  EXPECT_EQ(out.ranges, (std::vector<CompileRange>{{a, 0, 5}, {b, 5, 18}, {b, 19, 28}}));

  // Malformed bytes count as the decoder counts them: one unit per replaced sequence.
  std::string bad = "é\xF0\x9F 𝄞 \xED\xA0\x80 \xC0\xAF \xF4\x90\x80\x80 \xE0\x80 z\xF0\x9F\x98";
  CompileOutput odd = compile_markdown(load(bad + "\n"));
  // Stops the test on a wrong count, since the next line indexes the first range.
  ASSERT_EQ(odd.ranges.size(), 1u);
  // The text is all root body, so its single range must end at the length that base::utf16_len
  // counts separately.
  EXPECT_EQ(odd.ranges[0].end, base::utf16_len(odd.text));
}

}  // namespace
}  // namespace scrivlane::document
