#include "document/lines.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "document/raw_block_scanner.h"
#include "document/testing/doc_generator.h"

namespace scrivlane::document {
namespace {

using testing::pool_id;

TEST(SplitLines, EndingsAndLastLine) {
  struct Case {
    std::string text;
    std::vector<SourceLine> lines;
  };
  const std::vector<Case> cases = {
      {"", {}},
      {"a", {{"a", ""}}},
      {"\r\n", {{"", "\r\n"}}},
      {"a\rb\n", {{"a\rb", "\n"}}},  // a lone CR stays in the content
      {"a\r", {{"a\r", ""}}},
      {"a\n\nb", {{"a", "\n"}, {"", "\n"}, {"b", ""}}},
      {"a\r\nb\n", {{"a", "\r\n"}, {"b", "\n"}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(split_lines(c.text), c.lines) << c.text;
    std::string joined;
    for (const SourceLine& l : split_lines(c.text)) joined += std::string(l.content) + std::string(l.ending);
    EXPECT_EQ(joined, c.text);
  }
}

// The in-place reader cuts every text as split_lines does, also where line feeds sit at, before
// and after the edges of its 64-byte blocks and lines run over several blocks.
TEST(LineReader, CutsAsSplitLines) {
  std::vector<std::string> texts = {"", "a", "\n", "\r\n", "a\rb\n", "a\n\nb", "a\r\nb\n"};
  for (size_t len : {62u, 63u, 64u, 65u, 127u, 128u, 129u, 300u}) {
    std::string line(len, 'x');
    texts.push_back(line + "\n" + line + "\r\n" + "\n" + line);
    texts.push_back(line + "\n\n\n" + std::string(len / 2, 'y') + "\n");
    texts.push_back(std::string(len, '\n'));
  }
  for (const std::string& text : texts) {
    std::vector<SourceLine> read;
    std::vector<size_t> offsets;
    LineReader reader(text);
    while (!reader.done()) {
      offsets.push_back(reader.offset());
      // A copy reads on from where it was made (the heading normaliser looks ahead so).
      LineReader ahead = reader;
      read.push_back(reader.next());
      ASSERT_EQ(ahead.next(), read.back());
    }
    std::vector<SourceLine> split = split_lines(text);
    ASSERT_EQ(read, split) << text;
    size_t pos = 0;
    for (size_t i = 0; i < split.size(); ++i) {
      EXPECT_EQ(offsets[i], pos);
      pos += split[i].size();
    }
    EXPECT_EQ(reader.offset(), text.size());
  }
}

TEST(HasFrontMatter, Table) {
  const std::string marked = "# t <!-- rv:" + pool_id(1) + " -->";
  struct Case {
    std::string text;
    bool expected;
  };
  const std::vector<Case> cases = {
      {"", false},
      {"---\n\nprose without colon\n---\n", false},  // a thematic break, not front matter
      {"---\n\nkey: value\n---\n", true},
      {"---\ntitle\n---\n", true},  // text directly on the second line
      {"---\n---\n", true},
      {"---  \r\nkey: v\r\n...\r\n", true},
      {"---\nkey: value\n", false},  // never closed
      {"---\n" + marked + "\n---\n", false},
      {"---\n\nkey: v\n" + marked + "\n---\n", false},
      {"---\n\nurl:http\n---\n", false},  // the colon must end the line or precede a blank
      {"---\n\nkey:\n- item\n  nested\n# comment\n---\n", true},
      {"x\n---\n", false},
      {" ---\nkey: v\n---\n", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(has_front_matter(std::string_view(c.text)), c.expected) << c.text;
  }
}

TEST(SetextHeadingLevel, Table) {
  struct Case {
    std::string line;
    std::optional<uint8_t> level;
  };
  const std::vector<Case> cases = {
      {"===", 1},
      {"-", 2},
      {"   ---", 2},
      {"==\t \r", 1},
      {"    =", std::nullopt},
      {"= =", std::nullopt},
      {"=-", std::nullopt},
      {"  ", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(setext_heading_level(c.line), c.level) << c.line;
}

// One character per line: 'R' for raw, '.' for ordinary.
std::string raw_pattern(const std::string& text, bool expect_front_matter) {
  RawBlockScanner scanner(expect_front_matter);
  std::string out;
  for (const SourceLine& line : split_lines(text)) out += scanner.scan_line(line.content) ? 'R' : '.';
  return out;
}

TEST(RawBlockScanner, Table) {
  const std::string marked = "# t <!-- rv:" + pool_id(1) + " -->";
  struct Case {
    std::string text;
    bool front_matter;
    std::string pattern;
  };
  const std::vector<Case> cases = {
      // Fences: closed by a longer run and by up to three spaces of indentation only.
      {"```\ncode\n````\nafter", false, "RRR."},
      {"```\nx\n   ```\ny", false, "RRR."},
      {"```\n    ```\n~~~\n``` x\n```\ny", false, "RRRRR."},
      {"``` a`b\nx", false, ".."},  // a backtick in the info text: no fence
      {"~~~ a`b\nx", false, "RR"},
      {"    ```\nx", false, ".."},  // indented code is no raw block
      // Block tags run to a blank line; a marked heading ends the block, an unmarked one does not.
      {"<div>\n# h\n\npara", false, "RR.."},
      {"<DIV class=\"a\">\n" + marked + "\nx", false, "R.."},
      {"</table>\nx", false, "RR"},
      // A lone complete tag opens a block only when it does not interrupt a paragraph.
      {"\n<span>\nx", false, ".RR"},
      {"text\n<span>\nx", false, "..."},
      {"text\n===\n<a href=\"x\" b c='d'/>\nx", false, "..RR"},
      {"\n<a href=>\nx", false, "..."},  // not a complete tag
      // Comments and the end-marker kinds.
      {"<!-- a -->\nx", false, "R."},
      {"<!-- a\nb\nc -->\nd", false, "RRR."},
      {"<pre>\n# x\n</PRE>\ny", false, "RRR."},
      {"<script src=x></script>\ny", false, "R."},
      {"<?php\n# x\n?>\ny", false, "RRR."},
      {"<!DOCTYPE html>\nx", false, "R."},
      {"<![CDATA[\nx\n]]>\ny", false, "RRR."},
      // Indented lines: paragraph text below 4 columns, a blank line ends the paragraph at any
      // width, indented code leaves the paragraph state as it was.
      {"text\n  more\n<span>\nx", false, "...."},
      {"text\n\t more\n<span>\nx", false, "...."},
      {"\n      code\n<span>\nx", false, "..RR"},
      {"text\n      \n<span>\nx", false, "..RR"},
      {"text\n   \n<span>\nx", false, "..RR"},
      {"text\n    code\n<span>\nx", false, "...."},
      {"\n  <span>\nx", false, ".RR"},
      {"\n  - item\n<span>\nx", false, "...."},
      {"\n  ---\n<span>\nx", false, "..RR"},
      // Inside a fence only a line opening with its character or indentation may close it.
      {"```\n\n  a\n~~~\n  ```\nx", false, "RRRRR."},
      {"~~~\n```\n ~~~\nx", false, "RRR."},
      // Front matter only when asked for.
      {"---\nk: v\n---\nx", true, "RRR."},
      {"---\nk: v\n---\nx", false, "...."},
  };
  for (const Case& c : cases) EXPECT_EQ(raw_pattern(c.text, c.front_matter), c.pattern) << c.text;
}

}  // namespace
}  // namespace scrivlane::document
