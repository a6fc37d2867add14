// The line-by-line tracker of CommonMark raw blocks: front matter (when asked for), fenced code
// and the seven kinds of HTML block. Inside a raw block nothing is a heading, a marker or a link.
//
// One scanner serves one pass over a sequence of lines: feed it every line of the pass in order
// (heading lines and empty lines included). A pass over a whole document creates it with
// `has_front_matter` of its lines; a pass over one node's body creates it with false.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace scrivlane::document {

struct RawBlockScanner {
  explicit RawBlockScanner(bool expect_front_matter = false) : expect_front_matter(expect_front_matter) {}

  // Feeds the next line (its content, without the ending). True when the line lies in a raw block,
  // the opening and closing lines of the block included.
  bool scan_line(std::string_view content) {
    // Outside every block, an empty line and a line whose first byte can begin no block, fence,
    // heading, break or underline are ordinary text: the common case, decided without a call.
    if (!expect_front_matter && !html_end_marker && !front_matter_open && !in_html_comment && !in_raw_tag_block &&
        !in_html_block) {
      if (fence_open) {
        // Inside fenced code only a line that begins with the fence's character, a space or a
        // tab can close it.
        if (content.empty() || (content[0] != fence_char && content[0] != ' ' && content[0] != '\t')) {
          in_paragraph = false;
          return true;
        }
        return scan_line_slow(content);
      }
      if (content.empty()) {
        in_paragraph = false;
        return false;
      }
      const char c = content[0];
      if (!may_open_block(c) || (opens_list_or_break(c) && holds_plain_byte(content))) {
        in_paragraph = true;
        return false;
      }
      if (c == ' ' || c == '\t') {
        // An indented line: indented code or continuation text from 4 columns on (a blank one
        // ends a paragraph), paragraph text when what follows the indentation can begin nothing
        // or is a list item, as for an unindented line.
        size_t columns = 0;
        size_t bytes = 0;
        while (bytes < content.size() && (content[bytes] == ' ' || content[bytes] == '\t')) {
          columns = content[bytes] == ' ' ? columns + 1 : columns / 4 * 4 + 4;
          ++bytes;
        }
        if (columns >= 4) {
          if (holds_only_line_blanks(content.substr(bytes))) in_paragraph = false;
          return false;
        }
        if (bytes < content.size()) {
          const char d = content[bytes];
          if (!may_open_block(d) || (opens_list_or_break(d) && holds_plain_byte(content.substr(bytes)))) {
            in_paragraph = true;
            return false;
          }
        }
      }
    }
    return scan_line_slow(content);
  }

  // True when no block is open and no front matter is expected: a line whose first byte can open
  // no block (may_open_block) is then ordinary text, and an empty line ends a paragraph, whatever
  // else they hold. Passes that read many lines may hand on such lines themselves, setting
  // in_paragraph as scan_line would (true for the one, false for the other).
  bool outside_blocks() const {
    return !expect_front_matter && !html_end_marker && !front_matter_open && !in_html_comment && !in_raw_tag_block &&
           !in_html_block && !fence_open;
  }

  // True for a first byte with which a line may open a block, a fence, a heading, a break or an
  // underline, or begin indentation.
  static constexpr bool may_open_block(char c) {
    switch (c) {
      case ' ':
      case '\t':
      case '\r':
      case '<':
      case '`':
      case '~':
      case '#':
      case '*':
      case '-':
      case '_':
      case '=':
        return true;
      default:
        return false;
    }
  }

  // True when `content` begins with "*", "+" or "-", a space or a tab, then an ASCII graphic other
  // than "*", "-", "_" and "=": outside every block such a line is paragraph text (a list item).
  static constexpr bool begins_list_item_text(std::string_view content) {
    if (content.size() < 3) return false;
    const char c = content[0];
    const char d = content[2];
    return (c == '*' || c == '+' || c == '-') && (content[1] == ' ' || content[1] == '\t') && d > 0x20 && d < 0x7F &&
           d != '*' && d != '-' && d != '_' && d != '=';
  }

  // Inside fenced code; the fence's character (backtick or tilde) and run length.
  bool fence_open = false;
  char fence_char = 0;
  size_t fence_length = 0;
  // "?>" (processing instruction), ">" (declaration) or "]]>" (CDATA): the block ends on the line
  // that contains it.
  std::optional<std::string_view> html_end_marker;
  bool front_matter_open = false;
  // The first line fed may open front matter; cleared by the first line whatever it is.
  bool expect_front_matter = false;
  // Inside an HTML comment block.
  bool in_html_comment = false;
  // Inside a pre, script, style or textarea block.
  bool in_raw_tag_block = false;
  // Inside an HTML block that ends at a blank line (block tag names, or a lone complete tag).
  bool in_html_block = false;
  // The last ordinary line was paragraph text (a lone complete tag cannot interrupt a paragraph).
  bool in_paragraph = false;

  // Scanners in equal states say the same of the same lines.
  friend bool operator==(const RawBlockScanner&, const RawBlockScanner&) = default;

 private:
  // A first byte of a list item, a thematic break or an underline.
  static bool opens_list_or_break(char c) { return c == '*' || c == '-' || c == '_'; }
  // True when `content` holds a byte that no thematic break or underline has: such a line,
  // unindented and outside every block, is paragraph text (a list item, say).
  static bool holds_plain_byte(std::string_view content) {
    for (char c : content) {
      if (c != ' ' && c != '\t' && c != '\r' && c != '*' && c != '-' && c != '_' && c != '=') return true;
    }
    return false;
  }
  static bool holds_only_line_blanks(std::string_view s) {
    for (char c : s) {
      if (c != ' ' && c != '\t' && c != '\r' && c != '\n') return false;
    }
    return true;
  }
  bool scan_line_slow(std::string_view content);
};

}  // namespace scrivlane::document
