// The Markdown parser: a document text into its tree of heading sections.
//
// Only ATX heading lines at the start of a line (outside front matter and raw blocks) make
// sections; every other byte is body text kept verbatim, so that rendering the result gives the
// text back. Every heading gets an identity: its marker id, or a fresh id written into its line
// when it has no marker or repeats an id met earlier in the same parse. Parsing cannot fail.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/id_source.h"
#include "document/lines.h"
#include "document/model.h"
#include "document/node_marker.h"
#include "document/raw_block_scanner.h"

namespace scrivlane::document {

struct AtxHeading {
  uint8_t level = 0;  // 1 to 6
  // The heading text without the hashes, the marker and a closing hash run, trimmed of leading
  // spaces and tabs and trailing line blanks.
  std::string title;
  std::optional<NodeMarker> marker;
};

// The heading a line's content (no ending) makes: 1 to 6 "#" at column 0 followed by a space, a
// tab or the end. A closing hash run preceded by a space is dropped from the title; a title made
// only of "#" stays. Without a marker an empty title is no heading; with one it is allowed.
std::optional<AtxHeading> parse_atx_heading(std::string_view content);

// Parses `text` into a Document. `root_title` becomes the root's title (the file stem).
// A leading UTF-8 byte-order mark is stripped and sets `bom`.
// With `normalize_headings` (on load): setext headings and ATX headings indented by 1 to 3
// columns become column-0 ATX heading lines first, setting `rewritten`.
// Unmarked headings and headings repeating an earlier id get fresh ids from `ids` written into
// their stored lines (`rewritten`). Duplicate roles are repaired afterwards: per role the best
// carrier (a child of the title node, aside) keeps it and is made aside, the others lose it, their
// lines are rebuilt and `roles_repaired` is set.
// Promises: the result satisfies Document::validate for every input text.
Document parse_document(std::string_view text, std::string_view root_title, bool normalize_headings,
                        const base::IdSource& ids = {});

// One heading line found by rescan_heading_lines; every offset is a byte offset in the whole text.
struct HeadingLineInfo {
  // The marker id; none when the line has no marker.
  std::optional<std::string> id;
  // The marker's role tokens, ranges shifted to the whole text.
  std::vector<RoleToken> role_tokens;
  // The id's range (meaningful only with an id).
  size_t id_start = 0;
  size_t id_end = 0;
  // The line's content range (ending excluded).
  size_t line_start = 0;
  size_t line_end = 0;
};

// Every heading line of `text` (read in place) that `scanner` does not find raw, in order.
// `base_offset` is the offset of `text` in the whole text. Every line is fed to `scanner`.
std::vector<HeadingLineInfo> rescan_heading_lines(std::string_view text, RawBlockScanner& scanner, size_t base_offset);

}  // namespace scrivlane::document
