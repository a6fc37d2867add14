// The renderer: a Document back to its Markdown text.
//
// Node texts are stored verbatim (heading line with its ending, body), so rendering lays the nodes
// out in outline order and repairs line breaks only where an edit put two pieces together that
// were not adjacent in the source. For a document just parsed with neither `rewritten` nor
// `roles_repaired`, the text is byte for byte the text that was parsed.
#pragma once

#include <cstddef>
#include <string>
#include <unordered_map>
#include <vector>

#include "document/model.h"

namespace scrivlane::document {

// Byte offsets of one node in the rendered text. heading_end == body_start; a line break the
// renderer adds after a heading line belongs to the heading span (one added before a heading line
// belongs to no span). For the root the first three are all where its body begins.
struct NodeSpan {
  size_t heading_start = 0;
  size_t heading_end = 0;
  size_t body_start = 0;
  size_t body_end = 0;
  friend bool operator==(const NodeSpan&, const NodeSpan&) = default;
};

// One entry per node of the outline, the root included.
using NodeSpanMap = std::unordered_map<std::string, NodeSpan, StringHash, std::equal_to<>>;

struct RenderedDocument {
  std::string text;
  NodeSpanMap spans;
};

// The BOM when `bom` is set, the root body, then every node of the outline (heading line, body).
// Before a heading line "\n" is added when the output so far (ignoring U+FEFF characters at its
// start) is not empty and lacks a final line feed; after it "\n" is added when the output lacks a
// final line feed and the node is not the last one or has a body.
// Needs: every id of the outline names a node (a valid document).
RenderedDocument render_document(const Document& doc);

// render_document without the span map.
std::string render_document_text(const Document& doc);

// render_document_text with the outline already walked: `outline` is doc.outline_nodes(kRootId).
std::string render_document_text(const Document& doc, const std::vector<const Node*>& outline);

}  // namespace scrivlane::document
