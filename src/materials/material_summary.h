// The list item of the material commands, the preview texts inside it and the order of a list
// of them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_writer.h"
#include "materials/material_file.h"

namespace scrivlane::materials {

// One item of a material list, for a material or a discussion. Sent as a compact JSON object with
// all 15 members in declaration order ("id", "kind", "anchor", "anchorTitle", "updatedAt",
// "note", "title", "detail", "url", "mode", "live", "turns", "mime", "bytes", "blobPath"); an
// absent value is written as null, never left out.
struct MaterialSummary {
  std::string id;
  std::string kind;  // the record's kind, or "discussion"
  std::string anchor;
  std::string anchor_title;
  std::string updated_at;
  std::optional<std::string> note;
  std::string title;  // never null; empty when there is none
  std::optional<std::string> detail;
  std::optional<std::string> url;
  std::optional<std::string> mode;
  std::optional<bool> live;
  std::optional<uint64_t> turns;
  std::optional<std::string> mime;
  std::optional<uint64_t> bytes;
  std::optional<std::string> blob_path;

  friend bool operator==(const MaterialSummary&, const MaterialSummary&) = default;
};

// The preview of a member's text: the first line (lines split at line feeds, a carriage return
// before one belonging to the break) that is not empty once trimmed of White_Space at both ends;
// longer than `limit` characters (scalar values) it is cut to `limit` characters and "…" is
// added. Empty when every line is blank. `text` is valid UTF-8.
std::string first_line_preview(std::string_view text, size_t limit);

// The summary of a material record in `folder` (its materials folder). "title" and "detail" read
// only the members of the record's kind: a quote its "text" (title) and "cite" (detail), a link
// its "title" or else its "url" (title) and "excerpt" (detail), a file its "filename" (title);
// any other kind has an empty title and no detail. "url", "mime" and "bytes" are taken as stored
// whatever the kind; "mode", "live" and "turns" are null. "blobPath" is the folder joined with
// "blob" (as text, bytes that are not UTF-8 replaced by U+FFFD) only when "blob" names a file
// inside the "blobs" folder (is_blob_inside_blobs); a record from elsewhere with any other "blob"
// gets null, so the page is never handed a path outside the folder.
MaterialSummary material_summary(const MaterialFile& record, std::string_view folder);

// Sorts a list by "updatedAt", greatest first, comparing bytes; stable, so items with equal
// timestamps keep the order in which they were gathered, and an empty "updatedAt" comes last.
void sort_material_summaries(std::vector<MaterialSummary>& items);

// Appends the compact JSON object of `summary` to `w`.
void write_material_summary(base::JsonWriter& w, const MaterialSummary& summary);

// The compact JSON text of one summary, and of an array of them.
std::string material_summary_json(const MaterialSummary& summary);
std::string material_summaries_json(std::span<const MaterialSummary> items);

}  // namespace scrivlane::materials
