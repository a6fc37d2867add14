// Node links and the edge list of a document.
//
// A section refers to another with an ordinary Markdown link whose target is "rv://" and the
// target's ULID: "[label](rv://ID)" is a reference, "![label](rv://ID)" an embed, and either may
// carry "?rel=TEXT" after the id. Links count only on lines that are not raw (RawBlockScanner,
// one fresh scanner per body) and outside inline code spans, and never span lines.
//
// Every function here is linear in the length of its input, whatever the mix of brackets,
// backslashes and backticks on a line.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "document/model.h"

namespace scrivlane::document {

// One link found in a line. Offsets are byte offsets in that line.
struct NodeLink {
  // The 26 characters after "rv://", as written (either letter case).
  std::string target;
  // The text after "?rel=" up to the closing ")"; none when it is empty or the query is not "rel=".
  std::optional<std::string> rel;
  // The "[" that opens the label.
  size_t label_start = 0;
  // The "]" directly before "(rv://".
  size_t label_end = 0;
  // The byte directly before the "[" is "!".
  bool embed = false;

  friend bool operator==(const NodeLink&, const NodeLink&) = default;
};

enum class EdgeKind { embed, ref };

// "embed" or "ref".
std::string_view edge_kind_name(EdgeKind kind);

struct Edge {
  // The node whose body holds the link.
  std::string from;
  // The link's target, as written.
  std::string to;
  EdgeKind kind = EdgeKind::ref;
  // The link's relation text; always none for an embed.
  std::optional<std::string> rel;
  // No node of the document has exactly the id `to`.
  bool dangling = false;
  // UTF-16 code units from the start of the `from` node's body to the "r" of "rv://".
  size_t target_at = 0;

  friend bool operator==(const Edge&, const Edge&) = default;
};

// `line` with every inline code span replaced by spaces, byte for byte (line feeds are kept), so
// every offset stays valid for the unblanked line. A run of n backticks opens a span closed by the
// next run of exactly n backticks; without one the run is plain text. Backslashes do not escape
// backticks.
std::string blank_code_spans(std::string_view line);

// The links of one line (already passed through blank_code_spans), in the order of their
// "](rv://". A link needs a valid ULID text right after "](rv://", a ")" after it with nothing or
// a "?" query in between, and a "[" found by walking back from the "]" over balanced brackets
// (brackets preceded by an odd number of backslashes do not count). An "](rv://" whose "]" is
// itself preceded by an odd number of backslashes is no link.
std::vector<NodeLink> extract_links(std::string_view line);

// The edges of every body, in outline order, then line order, then link order within a line.
// Needs: a valid document (every id of the outline names a node).
std::vector<Edge> collect_edges(const Document& doc);

// collect_edges over `outline`, the answer of doc.outline_nodes(kRootId), for a caller that
// walks the outline anyway.
std::vector<Edge> collect_edges(const Document& doc, const std::vector<const Node*>& outline);

// "](rv://", which every link holds between its label and its target, and the length of the
// target after it.
inline constexpr std::string_view kLinkMark = "](rv://";
inline constexpr size_t kLinkTargetLength = 26;

// The links of a line's content as it is written: extract_links of the line with its code spans
// blanked.
std::vector<NodeLink> read_line_links(std::string_view content);

// Calls f(line_start, content) for every line of a body: lines end at a line feed, a carriage
// return directly before it is not content, and a last line without a line feed counts when it
// is not empty.
template <class F>
void for_each_body_line(std::string_view body, F&& f) {
  size_t pos = 0;
  while (pos < body.size()) {
    size_t nl = body.find('\n', pos);
    size_t end = nl == std::string_view::npos ? body.size() : nl;
    size_t next = nl == std::string_view::npos ? body.size() : nl + 1;
    if (nl != std::string_view::npos && end > pos && body[end - 1] == '\r') --end;
    f(pos, body.substr(pos, end - pos));
    pos = next;
  }
}

}  // namespace scrivlane::document
