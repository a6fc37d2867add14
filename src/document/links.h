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

// Sets the label of every link whose target names a node to that node's title, written with
// "\" as "\\", "[" as "\[" and "]" as "\]"; bodies that change are replaced. Links to unknown
// targets keep their labels. A link whose label range overlaps another link's label range is left
// alone. A line keeps all its old labels when, with the new ones, it would read differently: fed
// to the scanner state the old line met, it must still be ordinary text leaving the same state,
// with the same links (targets, kinds, rel, order) once code spans are blanked. The root body
// keeps its old labels wherever the new ones would change whether the document opens with front
// matter (has_front_matter of the body and the first heading line), so that a saved text never
// reads as other sections than the model holds.
// Returns true when a body changed. Needs: a valid document.
bool refresh_link_labels(Document& doc);

// refresh_link_labels over `outline`, the answer of doc.outline_nodes(kRootId) (the refresh
// changes no outline, so one walk can serve the renders before and after it). A node whose body
// changes becomes the document's own copy (it may be shared with copies of the document), and its
// entry in `outline` is made to point at it.
bool refresh_link_labels(Document& doc, std::vector<const Node*>& outline);

// True when refresh_link_labels would leave `body` as it is, decided without reading its lines
// (only the lines holding "](rv://" are looked at); false is no answer either way. Reads `doc`
// only, so it may run beside other readers of the document.
bool labels_already_current(const Document& doc, std::string_view body);

// The positions in `outline` (the answer of doc.outline_nodes(kRootId)) whose bodies
// labels_already_current does not vouch for, in increasing order: its answer for every body,
// with the targets of many links looked up in a table of titles built for the purpose. Reads
// `doc` only.
std::vector<size_t> stale_label_bodies(const Document& doc, const std::vector<const Node*>& outline);

// refresh_link_labels over `outline` for a caller that has already asked stale_label_bodies:
// only the bodies at the positions `stale` lists (its answer) are refreshed.
bool refresh_link_labels(Document& doc, std::vector<const Node*>& outline, const std::vector<size_t>& stale);

}  // namespace scrivlane::document
