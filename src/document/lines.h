// Lines of a document text, front matter and the character classes of the document code.
//
// Three classes recur: line blanks (space, tab, carriage return, line feed); Unicode white space
// (base::is_unicode_white_space); indentation counted in columns (a space adds one, a tab moves
// to the next multiple of 4).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "base/byte_scan.h"

namespace scrivlane::document {

// One line of a text, as views into that text. A carriage return that is not directly before a
// line feed stays in `content`.
struct SourceLine {
  std::string_view content;
  // "\r\n", "\n", or empty for a last line that has none.
  std::string_view ending;

  size_t size() const { return content.size() + ending.size(); }
  friend bool operator==(const SourceLine&, const SourceLine&) = default;
};

// The text cut after every line feed (as a list; passes over a whole text walk it in place with
// line_at instead). The ending is "\r\n" when the line feed follows a carriage
// return, else "\n"; text after the last line feed is a last line with an empty ending. A text
// ending with a line feed yields no empty last line; an empty text yields no lines. Concatenating
// content and ending of all lines gives the text back.
std::vector<SourceLine> split_lines(std::string_view text);

// The line that starts at byte `pos` of `text` (pos < text.size()), cut as split_lines cuts.
// For one-pass walks without a line vector: `pos += line.size()` moves to the next line.
SourceLine line_at(std::string_view text, size_t pos);

// Reads the lines of a text in order, in place, cut as split_lines cuts: the one way whole-text
// passes walk their lines. Line feeds are found 64 bytes at a time, so a line costs a few
// instructions whatever its length. The text must outlive the reader and the lines it hands out.
class LineReader {
 public:
  explicit LineReader(std::string_view text) : text_(text) {}

  bool done() const { return pos_ >= text_.size(); }
  // Offset of the next line in the text (the text's size once done).
  size_t offset() const { return pos_; }

  // The next line. Needs: !done().
  SourceLine next() {
    const char* begin = text_.data() + pos_;
    // Every line feed before the next line ended a line already handed out, so the next one is
    // the lowest left in the mask.
    while (mask_ == 0) {
      if (next_block_ >= text_.size()) {
        SourceLine line{std::string_view(begin, text_.size() - pos_), {}};
        pos_ = text_.size();
        return line;
      }
      load_block();
    }
    const size_t lf = next_block_ - kBlock + static_cast<size_t>(__builtin_ctzll(mask_));
    mask_ &= mask_ - 1;
    size_t len = lf - pos_;
    pos_ = lf + 1;
    if (len > 0 && begin[len - 1] == '\r') {
      return SourceLine{std::string_view(begin, len - 1), std::string_view(begin + len - 1, 2)};
    }
    return SourceLine{std::string_view(begin, len), std::string_view(begin + len, 1)};
  }

 private:
  static constexpr size_t kBlock = 64;

  // Sets mask_ to the line feeds of the block at next_block_ (bit i: byte next_block_ + i) and
  // moves next_block_ on.
  void load_block() {
    const char* p = text_.data() + next_block_;
    const size_t left = text_.size() - next_block_;
    mask_ = left >= kBlock ? base::line_feed_mask(p) : base::line_feed_mask(p, left);
    next_block_ += kBlock;
  }

  std::string_view text_;
  size_t pos_ = 0;
  // The start of the next 64-byte block to load; mask_ holds the line feeds of the block before
  // it that no line handed out has ended yet.
  size_t next_block_ = 0;
  uint64_t mask_ = 0;
};

// True when the lines of `text` (read in place) open with a front-matter block: a first line "---"
// (trailing line blanks allowed), a closing "---" or "..." line, no marked heading line before the
// closing line, and either text directly on the second line or only key lines ("key:" / "key:
// value", with list items, indented lines, comments and blank lines passed over) between the two.
bool has_front_matter(std::string_view text);

// How the front-matter test reads a line after the opening "---": the closing line ("---" or
// "..." once trailing line blanks are removed), a heading line with a node marker (no front
// matter), a blank line, a line passed over (indented, a comment "#", a list item "-" or "- "), or
// a key line ("key:" or "key: value") or not.
enum class FrontMatterLine { closing, marked_heading, blank, passed_over, key, not_key };
FrontMatterLine classify_front_matter_line(std::string_view content);

// 1 for an underline of "=", 2 for one of "-" (indentation at most 3 columns, one or more of the
// one character and nothing else once trailing line blanks are removed); none otherwise.
std::optional<uint8_t> setext_heading_level(std::string_view content);

// Space, tab, carriage return or line feed.
inline bool is_line_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// `s` without trailing line blanks.
inline std::string_view trim_line_blanks_end(std::string_view s) {
  size_t n = s.size();
  while (n > 0 && is_line_blank(s[n - 1])) --n;
  return s.substr(0, n);
}

// True when `s` is empty or holds line blanks only.
inline bool is_blank_line(std::string_view s) {
  for (char c : s) {
    if (!is_line_blank(c)) return false;
  }
  return true;
}

// The indentation of `s` in columns (leading spaces and tabs; a tab moves to the next multiple
// of 4), and the number of bytes it takes.
struct Indentation {
  size_t columns = 0;
  size_t bytes = 0;
};
Indentation indentation_of(std::string_view s);

// True when `s` starts with 1 to 6 "#" followed by a space, a tab or the end of `s`.
bool is_atx_opening(std::string_view s);

}  // namespace scrivlane::document
