// The heading lines of a text as the load reads them.
//
// The load normalises setext headings and ATX headings indented by 1 to 3 columns into column-0
// ATX heading lines and then makes a section of every heading line outside front matter and raw
// blocks. Whatever hands text to the model outside the load (a body captured from the editor, a
// note from the dictation bridge) reads it here, with the same normaliser and the same heading
// grammar, so that the model it answers is the one the file reads back as.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "document/parser.h"

namespace scrivlane::document {

// One heading line of a text as the load reads it.
struct LoadedHeadingLine {
  // The bytes of the text as given that the heading line was made of, endings included: the line
  // itself, an indented heading line, or a setext heading's text line and its underline.
  size_t start = 0;
  size_t end = 0;
  AtxHeading heading;
};

struct LoadedHeadings {
  // In text order.
  std::vector<LoadedHeadingLine> lines;
  // The text as the load writes it when normalising changed a line; none when it is the text.
  std::optional<std::string> written;
};

// Reads `text` as the load reads a document text (raw blocks tracked with front matter expected
// when `front_matter` is set): the heading lines it makes sections of, and the normalised text.
// A section's body read on its own (after its heading line every block is closed) gives what the
// load reads of it inside the whole text; so does the root's body with front_matter set to
// has_front_matter of it.
LoadedHeadings read_loaded_headings(std::string_view text, bool front_matter);

}  // namespace scrivlane::document
