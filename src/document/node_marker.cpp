#include "document/node_marker.h"
namespace scrivlane::document {
std::optional<NodeMarker> read_node_marker(std::string_view) { return std::nullopt; }
HeadingMarkerSplit split_heading_marker(std::string_view c) { return {c, std::nullopt}; }
std::optional<NodeStatus> parse_status_token(std::string_view) { return std::nullopt; }
std::string_view role_token(NodeRole) { return {}; }
std::string_view render_token(RenderMode) { return {}; }
std::string_view status_token(NodeStatus) { return {}; }
void write_node_marker(Node&) {}
}  // namespace scrivlane::document
