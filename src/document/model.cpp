#include "document/model.h"
namespace scrivlane::document {
std::vector<std::string> Document::subtree_ids(std::string_view) const { return {}; }
const Node* Document::node(std::string_view) const { return nullptr; }
Node* Document::node(std::string_view) { return nullptr; }
std::string Document::title_node_id() const { return std::string(kRootId); }
std::string_view role_name(NodeRole r) { return r == NodeRole::Inbox ? "Inbox" : "Grave"; }
std::optional<std::string> find_role_node(const Document&, NodeRole) { return std::nullopt; }
std::optional<Node> insert_node(Document&, Node) { return std::nullopt; }
std::vector<std::string> order_aside_children(const Document&, const std::vector<std::string>& c) { return c; }
bool adopt_role_nodes(Document&) { return false; }
bool normalize_epi_values(Document&) { return false; }
}  // namespace scrivlane::document
