#include "document/heading_normalizer.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "document/lines.h"
#include "document/raw_block_scanner.h"
#include "document/testing/doc_generator.h"

namespace scrivlane::document {
namespace {

struct SeenLine {
  std::string text;
  size_t offset;
  bool raw;
  friend bool operator==(const SeenLine&, const SeenLine&) = default;
};

class Collect final : public NormalizedLineSink {
 public:
  void line(const SourceLine& line, size_t offset, size_t, size_t) override {
    seen.push_back({std::string(line.content) + std::string(line.ending), offset, false});
  }
  std::vector<SeenLine> seen;
};

// The lines of `text` that a scanner fed every line finds not raw and that begin with "#".
std::vector<SeenLine> scanned(const std::string& text, bool front_matter) {
  std::vector<SeenLine> out;
  RawBlockScanner scanner(front_matter);
  size_t pos = 0;
  for (const SourceLine& line : split_lines(text)) {
    const bool raw = scanner.scan_line(line.content);
    if (!raw && line.content.starts_with('#')) {
      out.push_back({std::string(line.content) + std::string(line.ending), pos, false});
    }
    pos += line.size();
  }
  return out;
}

TEST(HeadingNormalizer, Rules) {
  struct Case {
    std::string text;
    std::string expected;  // empty: unchanged
  };
  const std::vector<Case> cases = {
      {"Title\n=====\nbody\n", "# Title\nbody\n"},
      {"Title  \r\n---\r\n", "## Title\r\n"},
      {"text\nTitle\n===\n", ""},  // directly under paragraph text
      {"- item\n---\n", ""},       // a list item
      {"\n  # Indented\n", "\n# Indented\n"},
      {"\n    # Code\n", ""},                  // four columns: indented code
      {"```\nTitle\n===\n```\n", ""},          // raw lines never change
      {"> quote\n\n  # h\n", ""},              // the look-back meets a block quote
      {"# a\nTitle\n-\n", "# a\n## Title\n"},  // after a heading; one "-" makes the text longer
      // The look-back meets a list item, or indented text; not a marker followed by white space
      // only, nor a line of white space.
      {"+ item\n\n  # h\n", ""},
      {"  text\n\n  # h\n", ""},
      {"* \xC2\xA0\n\n  # h\n", "* \xC2\xA0\n\n# h\n"},
      {"x\n\n \t\n  # h\n", "x\n\n \t\n# h\n"},
      // The look-back meets the heading line an indented one became, as a second load would.
      {"\n  ## A\nTitle\n===\n", "\n## A\n# Title\n"},
  };
  for (const Case& c : cases) {
    std::string out = "untouched";
    bool changed = normalize_heading_lines(c.text, false, out);
    EXPECT_EQ(changed, !c.expected.empty()) << c.text;
    EXPECT_EQ(out, changed ? c.expected : "untouched") << c.text;
  }
}

// The lines handed to the sink are exactly the lines of the result that a scanner over the result
// finds not raw and that begin with "#", whether the first change comes early, late or never.
TEST(HeadingNormalizer, SinkSeesTheLinesOfTheResult) {
  std::vector<std::string> texts = {"plain\n", "a\n\nTitle\n===\n<div>\nx\n\n# h\n",
                                    "---\nk: v\n---\n\n  # h\n```\nT\n==\n",
                                    // A break made a heading: the old text goes on as paragraph text,
                                    // the new one does not, so a lone tag after it opens an HTML
                                    // block in the new text only, until a blank line.
                                    "***\n===\n<span>\nx\n\n<b>\n", "a\n\n***\n===\n<i>\n  # h\n\n***\n---\n<i>\n",
                                    "***\n===\n<span>\n***\n===\n<span>\n\nTitle\n---\n<p>\n"};
  for (int seed = 0; seed < 1000; ++seed) texts.push_back(testing::generate_document_text(seed));
  for (const std::string& text : texts) {
    const bool front_matter = has_front_matter(text);
    std::string out;
    Collect sink;
    bool changed = normalize_heading_lines(text, front_matter, out, sink);
    const std::string& result = changed ? out : text;
    ASSERT_EQ(sink.seen, scanned(result, front_matter)) << text;
    std::string alone;
    ASSERT_EQ(normalize_heading_lines(text, front_matter, alone), changed);
    if (changed) {
      ASSERT_EQ(alone, out);
      // What a load writes, a second load reads as it is.
      std::string twice;
      ASSERT_FALSE(normalize_heading_lines(out, has_front_matter(out), twice)) << text << "\n---- became\n" << out;
    }
  }
}

}  // namespace
}  // namespace scrivlane::document
