#include "document/links.h"

#include <utility>
#include <vector>

#include "base/ulid.h"
#include "base/utf.h"
#include "document/raw_block_scanner.h"

namespace scrivlane::document {
namespace {

constexpr size_t kIdLength = kLinkTargetLength;

// Finds label starts for a left-to-right sequence of "]" positions in one pass over the line.
//
// Walking back from a "]" with a depth counter (a "]" raises it, a "[" lowers it, escaped
// brackets are ignored) stops at the nearest "[" to the left that no later bracket of the walk
// cancels out; that is exactly the top of a stack of "["s kept while scanning left to right, where
// every unescaped "]" pops the top (a "]" meeting an empty stack pops nothing: a walk that got
// there would have reached the start of the line). So each query costs what the scan advances.
class LabelFinder {
 public:
  explicit LabelFinder(std::string_view line) : line_(line) {}

  // True when the byte at `pos` is preceded by an odd number of backslashes.
  // Needs: `pos` at or after every position queried before.
  bool escaped(size_t pos) {
    advance(pos);
    return backslashes_ % 2 == 1;
  }

  // The "[" that opens the label closed by the "]" at `close`, or none.
  // Needs: `close` at or after every position queried before.
  std::optional<size_t> label_start(size_t close) {
    advance(close);
    if (open_.empty()) return std::nullopt;
    return open_.back();
  }

 private:
  void advance(size_t to) {
    for (; scanned_ < to; ++scanned_) {
      char c = line_[scanned_];
      if (backslashes_ % 2 == 0) {
        if (c == '[') {
          open_.push_back(scanned_);
        } else if (c == ']' && !open_.empty()) {
          open_.pop_back();
        }
      }
      backslashes_ = c == '\\' ? backslashes_ + 1 : 0;
    }
  }

  std::string_view line_;
  size_t scanned_ = 0;
  // Backslashes directly before `scanned_`.
  size_t backslashes_ = 0;
  std::vector<size_t> open_;
};

}  // namespace

// Blanking never creates "](rv://", so a line without it has no links and is not copied.
std::vector<NodeLink> read_line_links(std::string_view content) {
  if (content.find(kLinkMark) == std::string_view::npos) return {};
  if (content.find('`') == std::string_view::npos) return extract_links(content);
  return extract_links(blank_code_spans(content));
}

std::string_view edge_kind_name(EdgeKind kind) { return kind == EdgeKind::embed ? "embed" : "ref"; }

std::string blank_code_spans(std::string_view line) {
  std::string out(line);
  if (line.find('`') == std::string_view::npos) return out;

  struct Run {
    size_t start;
    size_t length;
  };
  std::vector<Run> runs;
  for (size_t i = 0; i < line.size();) {
    if (line[i] != '`') {
      ++i;
      continue;
    }
    size_t start = i;
    while (i < line.size() && line[i] == '`') ++i;
    runs.push_back(Run{start, i - start});
  }

  // For every run, the next run of the same length (a span's closing run candidate).
  constexpr size_t kNone = SIZE_MAX;
  std::vector<size_t> next_same(runs.size(), kNone);
  std::unordered_map<size_t, size_t> later;  // run length -> index of the nearest later run
  for (size_t k = runs.size(); k-- > 0;) {
    auto [it, inserted] = later.try_emplace(runs[k].length, k);
    if (!inserted) {
      next_same[k] = it->second;
      it->second = k;
    }
  }

  for (size_t k = 0; k < runs.size();) {
    size_t close = next_same[k];
    if (close == kNone) {
      ++k;  // no closing run: plain text
      continue;
    }
    size_t end = runs[close].start + runs[close].length;
    for (size_t b = runs[k].start; b < end; ++b) {
      if (out[b] != '\n') out[b] = ' ';
    }
    k = close + 1;
  }
  return out;
}

std::vector<NodeLink> extract_links(std::string_view line) {
  std::vector<NodeLink> links;
  LabelFinder finder(line);
  // The first ")" at or after the last id end searched from; none once the line has no more.
  size_t close_cache = 0;
  bool close_valid = false;
  size_t pos = 0;
  while (true) {
    size_t d = line.find(kLinkMark, pos);
    if (d == std::string_view::npos) break;
    size_t id_start = d + kLinkMark.size();
    // An escaped "]" is literal text, not the end of a label.
    if (finder.escaped(d)) {
      pos = id_start;
      continue;
    }
    if (line.size() - id_start < kIdLength || !base::is_ulid_text(line.substr(id_start, kIdLength))) {
      pos = id_start;
      continue;
    }
    size_t id_end = id_start + kIdLength;
    if (!close_valid || (close_cache != std::string_view::npos && close_cache < id_end)) {
      close_cache = line.find(')', id_end);
      close_valid = true;
    }
    size_t close = close_cache;
    if (close == std::string_view::npos) {
      pos = id_end;
      continue;
    }
    std::string_view query = line.substr(id_end, close - id_end);
    if (!query.empty() && query.front() != '?') {
      pos = id_end;
      continue;
    }
    pos = close + 1;
    std::optional<size_t> start = finder.label_start(d);
    if (!start) continue;

    NodeLink link;
    link.target = std::string(line.substr(id_start, kIdLength));
    constexpr std::string_view kRel = "?rel=";
    if (query.size() > kRel.size() && query.starts_with(kRel)) {
      link.rel = std::string(query.substr(kRel.size()));
    }
    link.label_start = *start;
    link.label_end = d;
    link.embed = *start > 0 && line[*start - 1] == '!';
    links.push_back(std::move(link));
  }
  return links;
}

std::vector<Edge> collect_edges(const Document& doc) { return collect_edges(doc, doc.outline_nodes(kRootId)); }

std::vector<Edge> collect_edges(const Document& doc, const std::vector<const Node*>& outline) {
  std::vector<Edge> edges;
  for (const Node* node : outline) {
    std::string_view body = node->body.view();
    // Every link holds the mark, so the lines after the last one hold none, and a body without
    // one has no links at all: its lines need no reading.
    size_t last_mark = body.find(kLinkMark);
    if (last_mark == std::string_view::npos) continue;
    for (size_t next = last_mark; (next = body.find(kLinkMark, next + 1)) != std::string_view::npos;) {
      last_mark = next;
    }
    const size_t last_line_end = body.find('\n', last_mark);
    body = body.substr(0, last_line_end == std::string_view::npos ? body.size() : last_line_end + 1);
    RawBlockScanner scanner(false);
    // UTF-16 units of body[0, counted); link targets only move forward through the body.
    size_t counted = 0;
    size_t units = 0;
    for_each_body_line(body, [&](size_t line_start, std::string_view content) {
      if (scanner.scan_line(content)) return;
      for (NodeLink& link : read_line_links(content)) {
        size_t at = line_start + link.label_end + 2;  // the "r" of "rv://"
        units += base::utf16_len(body.substr(counted, at - counted));
        counted = at;
        Edge edge;
        edge.from = node->id;
        edge.dangling = doc.node(link.target) == nullptr;
        edge.to = std::move(link.target);
        edge.kind = link.embed ? EdgeKind::embed : EdgeKind::ref;
        if (!link.embed) edge.rel = std::move(link.rel);
        edge.target_at = units;
        edges.push_back(std::move(edge));
      }
    });
  }
  return edges;
}

}  // namespace scrivlane::document
