// The load-time heading normaliser: setext headings and slightly indented ATX headings become
// column-0 ATX heading lines, so that the parser (which reads only those) makes sections of them.
//
// A line may start a heading when it is the first line, or when the line before it is ordinary
// text that is blank, an ATX heading opening or a setext underline, and the nearest earlier line
// that is raw or holds more than white space is not indented and (when not raw) does not begin a
// block quote or a list item. Then:
// - a line of text directly followed by a column-0 underline of "=" or "-" becomes "# " or "## "
//   and the line (trailing line blanks removed), and the underline is dropped; the text may not
//   begin with white space, "#", ">", a backtick, "|", "~" or a list marker, nor be an underline
//   itself;
// - an ATX heading opening indented by 1 to 3 columns loses its indentation; the lines after it
//   look back at it as the heading line it became, so that normalising the new text again
//   changes nothing.
// Raw lines (front matter, fenced code, HTML blocks, judged on the incoming text) never change.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "document/lines.h"

namespace scrivlane::document {

// Receives the lines of the normalised text that may be heading lines (not raw, first byte "#"),
// in order, as they are made.
class NormalizedLineSink {
 public:
  virtual ~NormalizedLineSink() = default;
  // `line` views the new text (or the incoming one, which is the same up to the first change) and
  // is valid only during the call; `offset` is its place in the new text. A RawBlockScanner fed
  // every line of the new text (front matter expected as given) finds it not raw. `source_start`
  // and `source_end` are the bytes of the incoming text it was made of: the line itself, its
  // indented form, or a setext heading's text line and underline (endings included).
  virtual void line(const SourceLine& line, size_t offset, size_t source_start, size_t source_end) = 0;
};

// Normalises the heading lines of `text`, whose raw blocks are tracked with front matter expected
// when `front_matter` is set (has_front_matter of the text). Returns true and sets `out` to the new
// text when some line changed; returns false and leaves `out` untouched otherwise. One pass over
// the lines in place; every unchanged line is copied byte for byte.
bool normalize_heading_lines(std::string_view text, bool front_matter, std::string& out);

// The same, also handing the lines of the result that may be heading lines to `sink` in the same
// pass (the parse reads them as they are made instead of reading the new text again).
bool normalize_heading_lines(std::string_view text, bool front_matter, std::string& out, NormalizedLineSink& sink);

}  // namespace scrivlane::document
