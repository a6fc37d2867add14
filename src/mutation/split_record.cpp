/*
 * Splits a captured text at its heading lines and checks the pieces against the document model.
 * Heading lines are read first, with byte offsets for slicing and UTF-16 offsets for the page, and
 * the later steps work from those lines. read_split_region does the matching in outline order, and
 * build_split_record turns its answer into fingerprints and a tail digest. The model is only read,
 * and returned views point into the caller's text or the model's bodies, which must outlive them.
 */
#include "mutation/split_record.h"

#include <algorithm>

#include "base/utf.h"
#include "document/lines.h"
#include "document/loaded_headings.h"

namespace scrivlane::mutation {

namespace {

void feed_text(base::Sha256& hash, std::string_view text) {
  uint8_t length[8];
  uint64_t n = text.size();
  // Shifting puts the low byte first whatever the host's byte order: 258 is fed as 02 01 and six
  // zero bytes.
  for (int i = 0; i < 8; ++i) length[i] = static_cast<uint8_t>(n >> (8 * i));
  hash.update(std::string_view(reinterpret_cast<const char*>(length), 8));
  hash.update(text);
}

}  // namespace

// The length before each text keeps neighbouring fields apart: heading "ab" with body "c" hashes
// differently from "a" with "bc". Child ids come last, so their number needs no field.
// Fingerprints compare only while the feed order stays the same.
base::Sha256Bytes section_fingerprint(const document::Node& node) {
  base::Sha256 hash;
  feed_text(hash, node.parent ? std::string_view(*node.parent) : std::string_view());
  feed_text(hash, node.heading_line.view());
  feed_text(hash, node.body.view());
  for (const auto& child : node.children) feed_text(hash, child);
  return hash.finish();
}

CapturedHeadings read_captured_headings(std::string_view text, bool front_matter) {
  document::LoadedHeadings loaded = document::read_loaded_headings(text, front_matter);
  CapturedHeadings out;
  out.written = std::move(loaded.written);
  out.lines.reserve(loaded.lines.size());
  // One running count of UTF-16 units: `units` is the count up to byte `counted`.
  size_t counted = 0;
  uint64_t units = 0;
  for (document::LoadedHeadingLine& line : loaded.lines) {
    // Counts only the bytes since the previous heading line. In "é\n## A\nx" the heading spans
    // bytes 3 to 8, but from is 2 and body_from is 7, as é takes two bytes and one unit. Lines
    // must come in text order without overlap, or this subtraction wraps.
    units += base::utf16_len(text.substr(counted, line.start - counted));
    const uint64_t from = units;
    units += base::utf16_len(text.substr(line.start, line.end - line.start));
    counted = line.end;
    CapturedHeadingLine found;
    if (line.heading.marker) found.id = std::move(line.heading.marker->id);
    found.start = line.start;
    found.end = line.end;
    found.from = from;
    found.body_from = units;
    found.level = line.heading.level;
    out.lines.push_back(std::move(found));
  }
  return out;
}

std::vector<CapturedHeadingLine> heading_lines_in_text(std::string_view text, bool front_matter) {
  return read_captured_headings(text, front_matter).lines;
}

CapturedHeadings read_captured_body(std::string_view section, std::string_view text) {
  return read_captured_headings(text, section == document::kRootId && document::has_front_matter(text));
}

std::vector<CapturedRegion> regions_of_heading_lines(std::string_view text,
                                                     const std::vector<CapturedHeadingLine>& lines) {
  std::vector<CapturedRegion> out;
  out.reserve(lines.size());
  for (size_t i = 0; i < lines.size(); ++i) {
    const CapturedHeadingLine& line = lines[i];
    const bool last = i + 1 == lines.size();
    const size_t end = last ? text.size() : lines[i + 1].start;
    // Inner regions reuse the next line's from; only the last needs a count. In "ab\n## A\nxy",
    // body_from is 8 and to is 8 + 2 = 10.
    const uint64_t to = last ? line.body_from + base::utf16_len(text.substr(line.end)) : lines[i + 1].from;
    out.push_back(CapturedRegion{text.substr(line.end, end - line.end), line.from, line.body_from, to, line.level});
  }
  return out;
}

std::vector<CapturedRegion> scan_captured_headings(std::string_view text) {
  return regions_of_heading_lines(text, heading_lines_in_text(text));
}

std::optional<SplitRegion> read_split_region(const document::Document& model, std::string_view section,
                                             std::string_view text) {
  return read_split_region(model, section, text, heading_lines_in_text(text));
}

std::optional<SplitRegion> read_split_region(const document::Document& model, std::string_view section,
                                             std::string_view text, const std::vector<CapturedHeadingLine>& lines) {
  const size_t n = lines.size();
  // Piece 0 is the text before the first heading line; piece k the text under heading line k-1.
  auto piece = [&](size_t k) -> std::string_view {
    const size_t begin = k == 0 ? 0 : lines[k - 1].end;
    const size_t end = k < n ? lines[k].start : text.size();
    return text.substr(begin, end - begin);
  };
  const std::vector<const document::Node*> outline = model.outline_nodes(document::kRootId);
  auto at =
      std::find_if(outline.begin(), outline.end(), [&](const document::Node* node) { return node->id == section; });
  if (at == outline.end()) return std::nullopt;
  const size_t position = static_cast<size_t>(at - outline.begin());
  // Keeps the indexing below in bounds: with five outline nodes and the section at position 2, a
  // text with three heading lines is refused.
  if (outline.size() - position - 1 < n) return std::nullopt;

  SplitRegion region;
  region.sections.reserve(n);
  for (size_t k = 0; k < n; ++k) {
    const document::Node* node = outline[position + 1 + k];
    if (node->level != lines[k].level) return std::nullopt;
    region.sections.push_back(SplitSection{node->id, !lines[k].id || *lines[k].id != node->id});
  }
  // Every body but the last is its piece; the last begins with the last piece.
  for (size_t k = 0; k < n; ++k) {
    if (outline[position + k]->body.view() != piece(k)) return std::nullopt;
  }
  // Without heading lines this is the captured section's own body, compared with the whole text.
  const std::string_view last_body = outline[position + n]->body.view();
  const std::string_view last_piece = piece(n);
  if (!last_body.starts_with(last_piece)) return std::nullopt;
  std::string_view rest = last_body.substr(last_piece.size());
  // After the last piece "abc", the body "abc\nrest" gives the tail "rest", while "abcd" is
  // refused because the piece must end at a line break. If the piece is empty or already ends in
  // one, rest is kept whole.
  if (!last_piece.empty() && !last_piece.ends_with('\n') && !rest.empty()) {
    if (rest.front() != '\n') return std::nullopt;
    rest.remove_prefix(1);
  }
  region.tail = rest;
  return region;
}

std::optional<SplitEntry> next_split_entry(const document::Document& model, std::string_view id,
                                           const CapturedHeadingLine& line) {
  const document::Node* node = model.node(id);
  if (node == nullptr) return std::nullopt;
  return SplitEntry{line.from, line.body_from, std::string(id), section_fingerprint(*node)};
}

SharedSplitRecord build_split_record(const document::Document& model, std::string_view section, std::string_view text,
                                     const std::vector<CapturedHeadingLine>& lines) {
  std::optional<SplitRegion> region = read_split_region(model, section, text, lines);
  auto record = std::make_shared<SplitRecord>();
  record->parent = std::string(section);
  // This record still names its parent, so callers can tell a failed reading from the null that
  // means nothing to remember.
  if (!region) {
    record->unreadable = true;
    return record;
  }
  if (region->sections.empty() && region->tail.empty()) return nullptr;
  record->entries.reserve(region->sections.size());
  for (size_t k = 0; k < region->sections.size(); ++k) {
    std::optional<SplitEntry> entry = next_split_entry(model, region->sections[k].id, lines[k]);
    if (!entry) return nullptr;
    record->entries.push_back(std::move(*entry));
  }
  // The tail is scanned from a fresh state, so headings that an open fence in the captured text
  // had swallowed are recognised as heading lines here.
  for (CapturedHeadingLine& line : heading_lines_in_text(region->tail)) {
    if (line.id) record->absorbed.push_back(std::move(*line.id));
  }
  // The tail is a view into the model, so the record keeps a digest and byte length that stay
  // valid when the model changes.
  record->tail_digest = base::sha256(region->tail);
  record->tail_length = region->tail.size();
  return record;
}

nlohmann::json split_event_entries(const document::Document& model, std::string_view section,
                                   const std::vector<std::string>& new_ids,
                                   const std::vector<CapturedRegion>& regions) {
  auto plain = [&] { return nlohmann::json(new_ids); };
  if (regions.empty() || regions.size() != new_ids.size()) return plain();
  const std::vector<std::string> outline = model.subtree_ids(document::kRootId);
  auto at = std::find(outline.begin(), outline.end(), section);
  // The size test must precede std::equal, which gets no end for its second range and could read
  // past the outline.
  if (at == outline.end() || static_cast<size_t>(outline.end() - at - 1) < new_ids.size() ||
      !std::equal(new_ids.begin(), new_ids.end(), at + 1)) {
    return plain();
  }
  nlohmann::json out = nlohmann::json::array();
  for (size_t k = 0; k < new_ids.size(); ++k) {
    const document::Node* node = model.node(new_ids[k]);
    const CapturedRegion& region = regions[k];
    if (node == nullptr || node->level != region.level) return plain();
    const std::string_view body = node->body.view();
    // Region text "abc" matches the bodies "abc" and "abc\n", but not "abc\n\n".
    const bool same = body == region.text ||
                      (body.size() == region.text.size() + 1 && body.starts_with(region.text) && body.back() == '\n');
    if (!same) return plain();
    out.push_back({{"id", new_ids[k]}, {"from", region.from}, {"bodyFrom", region.body_from}, {"to", region.to}});
  }
  return out;
}

}  // namespace scrivlane::mutation
