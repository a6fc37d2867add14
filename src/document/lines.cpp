/*
 * Cuts a text into lines that are views on its bytes, and judges single lines as ATX openings,
 * setext underlines or parts of front matter. The front-matter test runs a cursor over the lines:
 * a first walk looks for the closing line, and a second one, needed only when the line after the
 * opening is blank, tests the lines between. Both walks use the same line classifier. No state
 * outlives a call, but the views need the text to stay alive.
 */
#include "document/lines.h"

#include <algorithm>
#include <cstring>

#include "document/node_marker.h"

namespace scrivlane::document {

SourceLine line_at(std::string_view text, size_t pos) {
  const char* begin = text.data() + pos;
  size_t left = text.size() - pos;
  const void* lf = std::memchr(begin, '\n', left);
  if (lf == nullptr) return SourceLine{std::string_view(begin, left), {}};
  size_t len = static_cast<const char*>(lf) - begin;  // content length before the line feed
  // The length check keeps an empty line from reading the byte before its start. For "a\r\n", len
  // is 2, the content is "a" and the ending takes both remaining bytes.
  if (len > 0 && begin[len - 1] == '\r') {
    return SourceLine{std::string_view(begin, len - 1), std::string_view(begin + len - 1, 2)};
  }
  return SourceLine{std::string_view(begin, len), std::string_view(begin + len, 1)};
}

std::vector<SourceLine> split_lines(std::string_view text) {
  std::vector<SourceLine> lines;
  // Counting the line feeds first (a vectorised scan) sizes the vector exactly.
  lines.reserve(static_cast<size_t>(std::count(text.begin(), text.end(), '\n')) + 1);
  for (size_t pos = 0; pos < text.size();) {
    SourceLine line = line_at(text, pos);
    pos += line.size();
    lines.push_back(line);
  }
  return lines;
}

Indentation indentation_of(std::string_view s) {
  Indentation ind;
  for (char c : s) {
    if (c == ' ') {
      ++ind.columns;
    } else if (c == '\t') {
      // Integer division drops the part past the last stop: from column 2 a tab gives 4, from
      // column 4 it gives 8.
      ind.columns = ind.columns / 4 * 4 + 4;
    } else {
      break;
    }
    ++ind.bytes;
  }
  return ind;
}

bool is_atx_opening(std::string_view s) {
  size_t n = 0;
  while (n < s.size() && n < 7 && s[n] == '#') ++n;
  // Counting stops at 7, enough to reject a longer run without reading all of it.
  if (n < 1 || n > 6) return false;
  return n == s.size() || s[n] == ' ' || s[n] == '\t';
}

namespace {

// A line that passes the key-line test of front matter: it has a ":" that is its last character
// (trailing line blanks removed) or is followed by a space or a tab.
bool is_key_line(std::string_view content) {
  std::string_view t = trim_line_blanks_end(content);
  size_t colon = t.find(':');
  if (colon == std::string_view::npos) return false;
  if (colon + 1 == t.size()) return true;
  // Only the first colon counts, so "a:b: c" is no key line. The index is in range because a colon
  // at the end has returned above.
  return t[colon + 1] == ' ' || t[colon + 1] == '\t';
}

// A forward cursor over the line contents of a text, for the front-matter rule.
class TextLineCursor {
 public:
  explicit TextLineCursor(std::string_view text) : reader_(text) {}
  bool next(std::string_view& content) {
    if (reader_.done()) return false;
    content = reader_.next().content;
    return true;
  }

 private:
  LineReader reader_;
};

template <class Cursor>
bool front_matter_at_start(Cursor cursor) {
  std::string_view content;
  if (!cursor.next(content) || trim_line_blanks_end(content) != "---") return false;
  // A copy of the cursor marks the second line, so the second walk can restart there.
  const Cursor after_opening = cursor;
  // Lines strictly between the opening and the closing line.
  size_t between = 0;
  bool closed = false;
  while (cursor.next(content)) {
    FrontMatterLine kind = classify_front_matter_line(content);
    if (kind == FrontMatterLine::closing) {
      closed = true;
      break;
    }
    if (kind == FrontMatterLine::marked_heading) return false;
    ++between;
  }
  if (!closed) return false;
  cursor = after_opening;
  cursor.next(content);  // the second line (possibly the closing one)
  // Text on the second line settles it without a key test, even when that line is the closing one.
  if (!is_blank_line(content)) return true;
  bool examined = false;
  for (size_t i = 0; i < between; ++i) {
    // The second line is already in `content`, so the cursor moves only from the second round on.
    if (i > 0) cursor.next(content);
    FrontMatterLine kind = classify_front_matter_line(content);
    if (kind == FrontMatterLine::not_key) return false;
    if (kind == FrontMatterLine::key) examined = true;
  }
  // Blank and passed-over lines alone are not enough: at least one key line must have been met.
  return examined;
}

}  // namespace

FrontMatterLine classify_front_matter_line(std::string_view content) {
  if (is_blank_line(content)) return FrontMatterLine::blank;
  std::string_view t = trim_line_blanks_end(content);
  if (t == "---" || t == "...") return FrontMatterLine::closing;
  // Must come before the "#" test below, which would pass a marked heading over as a comment.
  if (is_atx_opening(content) && read_node_marker(content)) return FrontMatterLine::marked_heading;
  // Blank lines, empty ones included, have returned above, so there is a first byte.
  char first = content[0];
  if (first == ' ' || first == '\t' || first == '#') return FrontMatterLine::passed_over;
  if (t == "-" || content.starts_with("- ")) return FrontMatterLine::passed_over;
  return is_key_line(content) ? FrontMatterLine::key : FrontMatterLine::not_key;
}

bool has_front_matter(std::string_view text) { return front_matter_at_start(TextLineCursor(text)); }

std::optional<uint8_t> setext_heading_level(std::string_view content) {
  std::string_view t = trim_line_blanks_end(content);
  if (t.empty()) return std::nullopt;
  Indentation ind = indentation_of(t);
  if (ind.columns > 3) return std::nullopt;
  std::string_view rest = t.substr(ind.bytes);
  if (rest.empty() || (rest[0] != '=' && rest[0] != '-')) return std::nullopt;
  for (char c : rest) {
    // One differing character rules the line out, so "- -" and "==-" are no underlines.
    if (c != rest[0]) return std::nullopt;
  }
  return rest[0] == '=' ? 1 : 2;
}

}  // namespace scrivlane::document
