// What a body capture that split its section leaves behind, and the readings of a captured text
// that make and check it.
//
// When the writer types heading lines into a section's body, the capture splits the section;
// the editor keeps working on its text, heading lines included, and later captures name the split
// capture's revision. The split record remembers which sections that split made, where their
// heading lines stand in the captured text, a fingerprint of each, and the digest of the tail:
// text that followed the section in the document and that the captured text swallowed (a fence or
// HTML block it leaves open). Offsets sent to the page count UTF-16 code units of the captured
// text; each reading counts them once, in one running count from the start.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/sha256.h"
#include "document/model.h"
#include "mutation/capture_revision_state.h"

namespace scrivlane::mutation {

struct SplitEntry {
  // UTF-16 offsets into the captured text: the start of the section's heading line and the start
  // of the line after it.
  uint64_t from = 0;
  uint64_t body_from = 0;
  std::string id;
  base::Sha256Bytes fingerprint{};
  friend bool operator==(const SplitEntry&, const SplitEntry&) = default;
};

struct SplitRecord {
  // The captured section.
  std::string parent;
  // One per section the split made, in outline order.
  std::vector<SplitEntry> entries;
  // Marker ids of the heading lines found in the tail, in text order.
  std::vector<std::string> absorbed;
  base::Sha256Bytes tail_digest = base::sha256("");
  uint64_t tail_length = 0;
  // The split region could not be read back (entries and absorbed then empty, the tail empty).
  bool unreadable = false;
  friend bool operator==(const SplitRecord&, const SplitRecord&) = default;
};

// SHA-256 over the section's parent id (empty without one), heading line as stored, body, and
// each child id in order, every text fed as its byte length (8 bytes, little-endian) then its bytes.
base::Sha256Bytes section_fingerprint(const document::Node& node);

// One heading line of a captured text (outside fenced code and HTML blocks), as the load reads
// it: a setext heading covers its text line and its underline.
struct CapturedHeadingLine {
  std::optional<std::string> id;  // its node marker's id
  size_t start = 0;               // byte offset of the line
  size_t end = 0;                 // byte offset after its line ending
  uint64_t from = 0;              // the same two offsets in UTF-16 code units
  uint64_t body_from = 0;
  uint8_t level = 0;
};

// The heading lines a captured text holds, and the text as the model keeps it.
struct CapturedHeadings {
  std::vector<CapturedHeadingLine> lines;
  // The text with its setext and indented heading lines written as column-0 ATX heading lines,
  // as the load writes them; none when the text has none. Only heading lines differ from the
  // captured text, so the text between two heading lines is the same in both.
  std::optional<std::string> written;
};

// The heading lines a body text holds, read as the load reads them (document/loaded_headings.h):
// raw blocks tracked from a fresh scanner (front matter expected when `front_matter` is set, as
// for the root's body when has_front_matter of it holds), setext headings and ATX headings
// indented by 1 to 3 columns included, then the heading grammar of the parser.
CapturedHeadings read_captured_headings(std::string_view text, bool front_matter = false);
std::vector<CapturedHeadingLine> heading_lines_in_text(std::string_view text, bool front_matter = false);
// The headings of `text` captured as the body of `section`: front matter is expected only in the
// root's body, which opens the document.
CapturedHeadings read_captured_body(std::string_view section, std::string_view text);

// The text under one typed heading line: from the end of the line to the next heading line or
// the end of the text; `from`, `body_from` and `to` in UTF-16 code units.
struct CapturedRegion {
  std::string_view text;
  uint64_t from = 0;
  uint64_t body_from = 0;
  uint64_t to = 0;
  uint8_t level = 0;
};
std::vector<CapturedRegion> scan_captured_headings(std::string_view text);
// The same from lines already read from `text`.
std::vector<CapturedRegion> regions_of_heading_lines(std::string_view text,
                                                     const std::vector<CapturedHeadingLine>& lines);

// A section of a split read back: its id, and whether the model gave it a fresh id (its typed
// heading line carried no marker, or another section's id).
struct SplitSection {
  std::string id;
  bool fresh = false;
};
struct SplitRegion {
  std::vector<SplitSection> sections;
  // Points into the body of the last section (the captured section itself without sections).
  std::string_view tail;
};

// Reads `text`, captured into `section`, back out of `model`: the n sections following the
// section in outline order must have the levels of the text's n heading lines, the bodies of the
// section and of the first n-1 of them must be the text's pieces, and the last body must begin
// with the last piece (one "\n" between a piece without a final line break and a following tail
// is allowed and not part of the tail). None when it does not read back so.
std::optional<SplitRegion> read_split_region(const document::Document& model, std::string_view section,
                                             std::string_view text);
// The same with the heading lines of `text` already read.
std::optional<SplitRegion> read_split_region(const document::Document& model, std::string_view section,
                                             std::string_view text, const std::vector<CapturedHeadingLine>& lines);

// The entry of the split section `id`, paired with its typed heading `line`; none when the model
// lacks the section.
std::optional<SplitEntry> next_split_entry(const document::Document& model, std::string_view id,
                                           const CapturedHeadingLine& line);

// The record a capture of `text` into `section` that changed the structure leaves (an unreadable
// one when the region does not read back), or null when it made no section and swallowed nothing
// or an entry's section is missing.
SharedSplitRecord build_split_record(const document::Document& model, std::string_view section, std::string_view text,
                                     const std::vector<CapturedHeadingLine>& lines);

// The "new" member of a "split-by-edit" line: the plain list of `new_ids`, or, when the regions
// match them one for one (the ids follow the section in outline order, each section exists with
// the region's level and holds the region's text as body, possibly with one "\n" more), objects
// {"id","from","bodyFrom","to"}.
nlohmann::json split_event_entries(const document::Document& model, std::string_view section,
                                   const std::vector<std::string>& new_ids, const std::vector<CapturedRegion>& regions);

}  // namespace scrivlane::mutation
