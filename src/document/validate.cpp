/*
 * Checks the document's structure and returns the first problem as text, or nothing when it finds
 * none: the root, the reach of the outline walk, parent links, then roles. The order matters,
 * because the later loops go over the walk and cover the stored nodes only once it is known to
 * reach them.
 */
#include <array>
#include <unordered_set>

#include <fmt/format.h>

#include "document/model.h"

namespace scrivlane::document {

std::optional<std::string> Document::validate() const {
  const Node* root = node(kRootId);
  if (root == nullptr) return "missing root";
  if (root->parent) return "root must not have a parent";
  std::vector<const Node*> order = outline_nodes(kRootId);
  // Every node reached exactly once: the walk's length alone passes a node listed twice together
  // with a node listed nowhere.
  bool once = order.size() == nodes.size();
  if (once) {
    std::unordered_set<const Node*> seen;
    seen.reserve(order.size());
    for (const Node* n : order) {
      if (!seen.insert(n).second) {
        once = false;
        break;
      }
    }
  }
  if (!once) {
    // The two counts can be equal: with a root listing A twice and B nowhere, the walk has 3
    // entries for 3 nodes.
    return fmt::format("spine not a tree: {} reachable of {} nodes", order.size(), nodes.size());
  }
  for (const Node* n : order) {
    const NodeId& id = n->id;
    for (const NodeId& child_id : n->children) {
      const Node* child = node(child_id);
      if (child == nullptr) return "dangling child id";
      if (!child->parent || *child->parent != id) {
        return fmt::format("parent link broken for {}", child_id);
      }
    }
  }
  std::array<bool, 2> seen = {false, false};
  for (const Node* n : order) {
    if (!n->role) continue;
    if (!n->aside) return fmt::format("role node {} is not aside", n->id);
    size_t slot = *n->role == NodeRole::Inbox ? 0 : 1;
    if (seen[slot]) return fmt::format("duplicate role {}", role_name(*n->role));
    seen[slot] = true;
  }
  return std::nullopt;
}

}  // namespace scrivlane::document
