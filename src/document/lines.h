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

// The text cut after every line feed. The ending is "\r\n" when the line feed follows a carriage
// return, else "\n"; text after the last line feed is a last line with an empty ending. A text
// ending with a line feed yields no empty last line; an empty text yields no lines. Concatenating
// content and ending of all lines gives the text back.
std::vector<SourceLine> split_lines(std::string_view text);

// The line that starts at byte `pos` of `text` (pos < text.size()), cut as split_lines cuts.
// For one-pass walks without a line vector: `pos += line.size()` moves to the next line.
SourceLine line_at(std::string_view text, size_t pos);

// True when the lines open with a front-matter block: a first line "---" (trailing line blanks
// allowed), a closing "---" or "..." line, no marked heading line before the closing line, and
// either text directly on the second line or only key lines ("key:" / "key: value", with list
// items, indented lines, comments and blank lines passed over) between the two.
bool has_front_matter(std::span<const SourceLine> lines);

// 1 for an underline of "=", 2 for one of "-" (indentation at most 3 columns, one or more of the
// one character and nothing else once trailing line blanks are removed); none otherwise.
std::optional<uint8_t> setext_heading_level(std::string_view content);

// Space, tab, carriage return or line feed.
inline bool is_line_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// `s` without trailing line blanks.
std::string_view trim_line_blanks_end(std::string_view s);

// True when `s` is empty or holds line blanks only.
bool is_blank_line(std::string_view s);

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
