// One material record: a quote, a link or an imported file kept beside a document and anchored
// to one of its sections, stored as "{id}.json" in the document's materials folder.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace scrivlane::materials {

// The record's members in the order the writer puts them into the file. Which optional members a
// record carries is the business of the commands that make and edit it; the record keeps every
// combination.
struct MaterialFile {
  std::string id;
  std::string anchor;        // the node the material is anchored to
  std::string anchor_title;  // that node's title when the material was last anchored
  std::string kind;          // "quote", "link" or "file"
  std::optional<std::string> note;
  std::string created_at;  // "YYYY-MM-DDTHH:MM:SSZ", or empty
  std::string updated_at;  // same form, or empty
  std::optional<std::string> url;
  std::optional<std::string> title;
  std::optional<std::string> excerpt;
  std::optional<std::string> text;
  std::optional<std::string> cite;
  std::optional<std::string> blob;  // relative to the materials folder, "blobs/..."
  std::optional<std::string> filename;
  std::optional<std::string> mime;
  std::optional<uint64_t> bytes;

  friend bool operator==(const MaterialFile&, const MaterialFile&) = default;
};

// Reads a record from the text of its file: one JSON object and nothing but white space after
// it. Members come in any order; an unknown member is skipped (its value must still be
// well-formed); a known member given twice is refused; "id", "anchor" and "kind" are required;
// the six plain texts refuse null; the optional texts and "bytes" take null as absent; "bytes"
// is an integer from 0 to 2^64-1 (no sign, fraction or exponent). A refusal is the reader's text
// naming the member, followed by " at line L column C".
// A record in its common form is read in one quick pass (material_file_scan.h); any other text
// goes to the general reader, parse_material_file_general, with the same answer.
base::Result<MaterialFile> parse_material_file(std::string_view text);
base::Result<MaterialFile> parse_material_file_general(std::string_view text);

// The file form: a two-space pretty object with the members in declaration order, absent
// optional members left out (never null), no line break after the closing brace.
std::string render_material_file(const MaterialFile& record);

// The same members in the same order as one compact JSON object: how a record is answered.
std::string material_file_json(const MaterialFile& record);

}  // namespace scrivlane::materials
