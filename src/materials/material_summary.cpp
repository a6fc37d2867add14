/*
 * Turns a stored record into a list item and writes such items as JSON. material_summary picks the
 * members that suit the record's kind and shortens them through first_line_preview;
 * sort_material_summaries orders the gathered items; the JSON functions all go through
 * write_material_summary, so a single item and a list entry have the same form. Nothing here reads
 * the disk: the folder serves only to build the blob path.
 */
#include "materials/material_summary.h"

#include <algorithm>

#include "base/path.h"
#include "base/take_chars.h"
#include "base/utf.h"
#include "materials/material_store.h"

namespace scrivlane::materials {

namespace {

// Both limits count characters before the ellipsis, so a cut title has 91 characters in all.
constexpr size_t kTitleLimit = 90;
constexpr size_t kDetailLimit = 200;

// The preview of a present member; none when the member is absent or its preview is empty.
std::optional<std::string> preview_of(const std::optional<std::string>& text, size_t limit) {
  if (!text) return std::nullopt;
  std::string preview = first_line_preview(*text, limit);
  if (preview.empty()) return std::nullopt;
  return preview;
}

void optional_string(base::JsonWriter& w, std::string_view key, const std::optional<std::string>& v) {
  w.key(key);
  if (v) {
    w.string(*v);
  } else {
    w.null();
  }
}

void optional_uint(base::JsonWriter& w, std::string_view key, const std::optional<uint64_t>& v) {
  w.key(key);
  if (v) {
    w.uint(*v);
  } else {
    w.null();
  }
}

}  // namespace

std::string first_line_preview(std::string_view text, size_t limit) {
  size_t start = 0;
  // For "\n \r\nHi" the first line is empty, the second trims to nothing, and "Hi" is returned.
  // Once the last line is done, start is size + 1 and the loop ends.
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    // A carriage return before the line feed is White_Space and goes with the trim.
    std::string_view line = base::trim_white_space(text.substr(start, end - start));
    if (!line.empty()) {
      // Counting scalar values instead of bytes keeps the cut from splitting a multi-byte
      // character. A line of exactly the limit is returned whole.
      if (base::scalar_count(line) <= limit) return std::string(line);
      std::string cut = base::take_chars(line, limit);
      cut += "\u2026";
      return cut;
    }
    start = end + 1;
  }
  return {};
}

MaterialSummary material_summary(const MaterialFile& record, std::string_view folder) {
  MaterialSummary s{
      .id = record.id,
      .kind = record.kind,
      .anchor = record.anchor,
      .anchor_title = record.anchor_title,
      .updated_at = record.updated_at,
      .note = preview_of(record.note, kDetailLimit),
      .url = record.url,
      .mime = record.mime,
      .bytes = record.bytes,
  };
  std::optional<std::string> title;
  if (record.kind == "quote") {
    title = preview_of(record.text, kTitleLimit);
    s.detail = preview_of(record.cite, kDetailLimit);
  } else if (record.kind == "link") {
    title = preview_of(record.title, kTitleLimit);
    // preview_of gives none for a blank title as well as an absent one, so a link titled with
    // spaces also falls back to its address.
    if (!title) title = preview_of(record.url, kTitleLimit);
    s.detail = preview_of(record.excerpt, kDetailLimit);
  } else if (record.kind == "file") {
    title = preview_of(record.filename, kTitleLimit);
  }
  s.title = title.value_or(std::string());
  // The check must precede the join, as the record's "blob" is free text. The lossy conversion
  // keeps the JSON valid UTF-8, but for a folder name with other bytes the result is no longer the
  // path on disk.
  if (record.blob && is_blob_inside_blobs(*record.blob)) {
    s.blob_path = base::utf8_lossy(base::join_path(folder, *record.blob));
  }
  return s;
}

void sort_material_summaries(std::vector<MaterialSummary>& items) {
  std::ranges::stable_sort(items, [](const MaterialSummary& a, const MaterialSummary& b) {
    // Strictly greater, so equal timestamps compare as equivalent, as the sort requires. Byte
    // order matches time order only while the timestamps share one fixed-width form.
    return std::string_view(a.updated_at).compare(b.updated_at) > 0;
  });
}

// The key names are what the receiver reads, and they differ from the field names: anchor_title
// goes out as "anchorTitle".
void write_material_summary(base::JsonWriter& w, const MaterialSummary& s) {
  w.begin_object();
  w.key("id").string(s.id);
  w.key("kind").string(s.kind);
  w.key("anchor").string(s.anchor);
  w.key("anchorTitle").string(s.anchor_title);
  w.key("updatedAt").string(s.updated_at);
  optional_string(w, "note", s.note);
  w.key("title").string(s.title);
  optional_string(w, "detail", s.detail);
  optional_string(w, "url", s.url);
  optional_string(w, "mode", s.mode);
  w.key("live");
  if (s.live) {
    w.boolean(*s.live);
  } else {
    w.null();
  }
  optional_uint(w, "turns", s.turns);
  optional_string(w, "mime", s.mime);
  optional_uint(w, "bytes", s.bytes);
  optional_string(w, "blobPath", s.blob_path);
  w.end_object();
}

std::string material_summary_json(const MaterialSummary& summary) {
  base::JsonWriter w;
  write_material_summary(w, summary);
  return w.take();
}

std::string material_summaries_json(std::span<const MaterialSummary> items) {
  base::JsonWriter w;
  // An empty span still gives a valid document, the empty array.
  w.begin_array();
  for (const MaterialSummary& s : items) write_material_summary(w, s);
  w.end_array();
  return w.take();
}

}  // namespace scrivlane::materials
