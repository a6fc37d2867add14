#include "document/model.h"

#include <algorithm>
#include <array>
#include <unordered_set>
#include <utility>

#include "base/utf.h"
#include "document/node_marker.h"

namespace scrivlane::document {

std::vector<const Node*> Document::outline_nodes(std::string_view start) const {
  std::vector<const Node*> out;
  const Node* first = nodes.get(start);
  if (first == nullptr) return out;
  out.reserve(nodes.size());
  // The nodes from `start` down to the one being walked, each with its next child to visit. A
  // child that is on this path closes a cycle: it is listed once more and not walked again, so the
  // walk ends; a child listed twice elsewhere (not an ancestor) is walked each time, as it is met.
  struct Frame {
    const Node* node;
    size_t next_child;
  };
  std::vector<Frame> path;
  path.reserve(16);
  // Path entries from kShallow on, for a constant-time test on deep paths (a parsed tree is at
  // most seven deep, where scanning the path is cheaper than hashing).
  constexpr size_t kShallow = 16;
  std::unordered_set<const Node*> deep;
  auto on_path = [&](const Node* n) {
    const size_t shallow = std::min(path.size(), kShallow);
    for (size_t i = 0; i < shallow; ++i) {
      if (path[i].node == n) return true;
    }
    return path.size() > kShallow && deep.contains(n);
  };
  auto enter = [&](const Node* n) {
    out.push_back(n);
    if (path.size() >= kShallow) deep.insert(n);
    path.push_back(Frame{n, 0});
  };
  enter(first);
  while (!path.empty()) {
    Frame& frame = path.back();
    const std::vector<NodeId>& children = frame.node->children;
    if (frame.next_child == children.size()) {
      if (path.size() > kShallow) deep.erase(frame.node);
      path.pop_back();
      continue;
    }
    const Node* child = nodes.get(children[frame.next_child++]);
    if (child == nullptr) continue;  // its descendants are not visited either
    if (on_path(child)) {
      out.push_back(child);
      continue;
    }
    enter(child);
  }
  return out;
}

std::vector<std::string> Document::subtree_ids(std::string_view start) const {
  std::vector<const Node*> walk = outline_nodes(start);
  std::vector<std::string> out;
  out.reserve(walk.size());
  for (const Node* n : walk) out.push_back(n->id);
  return out;
}

std::string Document::title_node_id() const {
  const Node* root = node(kRootId);
  if (root != nullptr && root->children.size() == 1) {
    const Node* only = node(root->children.front());
    if (only != nullptr && only->level == 1) return only->id;
  }
  return std::string(kRootId);
}

std::string_view role_name(NodeRole role) { return role == NodeRole::Inbox ? "Inbox" : "Grave"; }

std::optional<std::string> find_role_node(const Document& doc, NodeRole role) {
  for (const Node* n : doc.outline_nodes(kRootId)) {
    if (n->role == role) return n->id;
  }
  return std::nullopt;
}

std::optional<Node> insert_node(Document& doc, Node node) { return doc.nodes.insert_or_replace(std::move(node)); }

std::vector<NodeId> order_aside_children(const Document& doc, const std::vector<NodeId>& children) {
  bool any = false;
  uint8_t m = 0;
  for (const NodeId& id : children) {
    const Node* n = doc.node(id);
    if (n == nullptr) continue;
    if (!any || n->level < m) m = n->level;
    any = true;
  }
  std::vector<NodeId> ordinary;
  std::vector<NodeId> sinking;
  ordinary.reserve(children.size());
  for (const NodeId& id : children) {
    const Node* n = doc.node(id);
    if (n != nullptr && n->aside && n->level == m) {
      sinking.push_back(id);
    } else {
      ordinary.push_back(id);
    }
  }
  ordinary.insert(ordinary.end(), sinking.begin(), sinking.end());
  return ordinary;
}

bool adopt_role_nodes(Document& doc) {
  const Node* title = std::as_const(doc).node(doc.title_node_id());
  if (title == nullptr) return false;
  const std::vector<NodeId> candidates = title->children;
  constexpr std::array<std::pair<NodeRole, std::string_view>, 2> kPairs = {std::pair{NodeRole::Inbox, kInboxTitle},
                                                                           std::pair{NodeRole::Grave, kGraveTitle}};
  bool changed = false;
  for (const auto& [role, wanted] : kPairs) {
    // The candidate first: the walk for a carrier is the longer look, and most models have none.
    const NodeId* found = nullptr;
    for (const NodeId& id : candidates) {
      const Node* seen = std::as_const(doc).node(id);
      if (seen == nullptr || !seen->aside || seen->role) continue;
      if (base::trim_white_space(seen->title) != wanted) continue;
      found = &id;
      break;
    }
    if (found == nullptr || find_role_node(doc, role)) continue;
    Node* n = doc.node(*found);
    n->role = role;
    write_node_marker(*n);
    changed = true;
  }
  return changed;
}

bool normalize_epi_values(Document& doc) {
  constexpr std::array<std::pair<std::string_view, std::string_view>, 3> kAliases = {
      std::pair{std::string_view("可靠"), std::string_view("reliable")},
      std::pair{std::string_view("争议"), std::string_view("disputed")},
      std::pair{std::string_view("假设"), std::string_view("hypothesis")}};
  std::vector<std::pair<std::string, std::string_view>> aliased;
  for (const auto& [id, n] : doc.nodes) {
    if (!n.epi) continue;
    for (const auto& [written, stored] : kAliases) {
      if (*n.epi == written) {
        aliased.emplace_back(id, stored);
        break;
      }
    }
  }
  for (const auto& [id, stored] : aliased) {
    Node* n = doc.node(id);
    n->epi = std::string(stored);
    write_node_marker(*n);
  }
  return !aliased.empty();
}

bool apply_load_repairs(Document& doc) {
  const bool adopted = adopt_role_nodes(doc);
  const bool normalized = normalize_epi_values(doc);
  return adopted || normalized;
}

}  // namespace scrivlane::document
