// Node markers: the HTML comment at the end of every heading line that carries the section's id
// and attributes, "<!-- rv:{ULID} aside role=inbox render=flat rel=… epi=… st=done -->".
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "document/model.h"

namespace scrivlane::document {

// A role token of a marker. [start, end) runs from the end of the token before it (the id token
// or an earlier attribute token) to the end of the role token, so it covers the white space in
// front of the token: cutting the range out of the line removes the token cleanly.
struct RoleToken {
  NodeRole role;
  size_t start = 0;
  size_t end = 0;
  friend bool operator==(const RoleToken&, const RoleToken&) = default;
};

struct NodeMarker {
  // The 26 characters after "rv:", exactly as written (either letter case).
  NodeId id;
  // Every role token, in order.
  std::vector<RoleToken> role_tokens;
  // The last "rel=" / "epi=" token's text (possibly empty).
  std::optional<std::string> rel;
  std::optional<std::string> epi;
  bool aside = false;
  // From the last token of each kind.
  std::optional<NodeRole> role;
  std::optional<NodeStatus> status;
  std::optional<RenderMode> render;
  // Byte offsets in the line: where "<!--" begins, and the id text's range.
  size_t comment_start = 0;
  size_t id_start = 0;
  size_t id_end = 0;
  friend bool operator==(const NodeMarker&, const NodeMarker&) = default;
};

// Reads the marker at the end of a heading line's content (no line ending). The line, without
// trailing Unicode white space, must end with "-->"; the last "<!--" opens the comment; its first
// white-space separated token must be "rv:" and a ULID text. Other tokens set attributes (compared
// byte for byte; a later token of a kind replaces an earlier one; unknown tokens are ignored).
// None when the line carries no marker. Only the last comment of the line counts.
std::optional<NodeMarker> read_node_marker(std::string_view content);
// The same reading into `marker`, whose storage is reused; true when the line carries a marker
// (`marker` then holds it; otherwise it holds no meaning).
bool read_node_marker(std::string_view content, NodeMarker& marker);

struct HeadingMarkerSplit {
  // The line up to the marker's "<!--" (white space before it kept), or the whole line.
  std::string_view before;
  std::optional<NodeMarker> marker;
};
HeadingMarkerSplit split_heading_marker(std::string_view content);

// Done for "st=done", Fix for "st=fix", else none.
std::optional<NodeStatus> parse_status_token(std::string_view token);

// The marker token of a role / render mode ("role=inbox", "render=flat", ...).
std::string_view role_token(NodeRole role);
std::string_view render_token(RenderMode mode);
std::string_view status_token(NodeStatus status);

// Rebuilds `node.heading_line` from its level, title, id and attributes in the one fixed form
// "{hashes} {title} <!-- rv:{id}{attributes} -->{ending}", attributes each after one blank in the
// order aside, role, render, rel, epi, status. A title that ends in "#" is followed by a closing
// sequence " #", which the heading grammar strips instead of the title's own run, so the line
// reads back with the same title. The ending is kept from the old line ("\r\n" or
// "\n"); a node with an empty line gets "\n"; a line without an ending keeps having none. The
// root's heading line becomes empty. Nothing is escaped.
void write_node_marker(Node& node);

}  // namespace scrivlane::document
