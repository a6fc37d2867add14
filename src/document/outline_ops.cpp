/*
 * Edits and queries an outline held as nodes keyed by id, where each link is stored twice: as the
 * child's parent id and as an entry in the parent's child list. The functions keep no state of
 * their own and resolve ids through the document passed in. Inserting or removing a child id
 * changes only the list, so a caller that moves or deletes a node must also update the parent
 * link, the levels and the map. Level changes and new nodes end by rewriting the heading line from
 * the fields.
 */
#include "document/outline_ops.h"

#include <algorithm>

#include "base/utf.h"
#include "document/node_marker.h"

namespace scrivlane::document {

std::optional<ParentIndex> parent_and_index(const Document& doc, std::string_view id) {
  const Node* node = doc.node(id);
  if (node == nullptr || !node->parent) return std::nullopt;
  const Node* parent = doc.node(*node->parent);
  if (parent == nullptr) return std::nullopt;
  auto it = std::find(parent->children.begin(), parent->children.end(), id);
  if (it == parent->children.end()) return std::nullopt;
  return ParentIndex{*node->parent, static_cast<size_t>(it - parent->children.begin())};
}

bool is_within(const Document& doc, std::string_view id, std::string_view ancestor) {
  std::string_view current = id;
  // A parse never produces a parent cycle; the bound keeps a hand-made one from looping.
  for (size_t steps = 0; steps <= doc.nodes.size(); ++steps) {
    // Compared before the lookup, so an id counts as within itself even when the document does not
    // hold it.
    if (current == ancestor) return true;
    const Node* node = doc.node(current);
    if (node == nullptr || !node->parent) return false;
    current = *node->parent;
  }
  return false;
}

std::string last_descendant(const Document& doc, std::string_view id) {
  std::string current(id);
  // Bounded by the node count, so child links that form a cycle cannot loop forever.
  for (size_t steps = 0; steps <= doc.nodes.size(); ++steps) {
    const Node* node = doc.node(current);
    if (node == nullptr) break;
    const NodeId* next = nullptr;
    for (auto it = node->children.rbegin(); it != node->children.rend(); ++it) {
      const Node* child = doc.node(*it);
      if (child != nullptr && !child->aside) {
        next = &*it;
        break;
      }
    }
    if (next == nullptr) break;
    current = *next;
  }
  return current;
}

bool subtree_has_role_node(const Document& doc, std::string_view id) {
  for (const std::string& sub : doc.subtree_ids(id)) {
    if (doc.node(sub)->role) return true;
  }
  return false;
}

bool subtree_levels_leave_range(const Document& doc, std::string_view id, int delta) {
  for (const std::string& sub : doc.subtree_ids(id)) {
    int level = static_cast<int>(doc.node(sub)->level) + delta;
    if (level < 1 || level > 6) return true;
  }
  return false;
}

void shift_subtree_levels(Document& doc, std::string_view id, int delta) {
  if (delta == 0) return;
  for (const std::string& sub : doc.subtree_ids(id)) {
    // Clamping would raise the root from 0 to 1.
    if (sub == kRootId) continue;
    Node& node = *doc.node(sub);
    // Clamping can flatten the subtree: levels 5 and 6 shifted by +1 both become 6, and a later -1
    // makes both 5. Ask subtree_levels_leave_range beforehand where the relative depths must
    // survive.
    int level = std::clamp(static_cast<int>(node.level) + delta, 1, 6);
    if (level == node.level) continue;
    node.level = static_cast<uint8_t>(level);
    write_node_marker(node);
  }
}

bool already_in_place(const std::vector<NodeId>& children, std::string_view node, std::string_view target, Side side) {
  auto n = std::find(children.begin(), children.end(), node);
  auto t = std::find(children.begin(), children.end(), target);
  // Must come before the iterator arithmetic below, since stepping past end() is undefined.
  if (n == children.end() || t == children.end()) return false;
  return side == Side::Before ? n + 1 == t : t + 1 == n;
}

int level_of_new_child(const Document& doc, std::string_view parent) {
  const Node* p = doc.node(parent);
  if (p == nullptr) return 1;
  if (!p->children.empty()) {
    // Siblings win over depth: under a level 2 parent whose last child has level 4, the answer is
    // 4, not 3.
    if (const Node* last = doc.node(p->children.back())) return last->level;
  }
  return static_cast<int>(p->level) + 1;
}

std::string single_line_title(std::string_view title) {
  std::string out;
  size_t pos = 0;
  // A CRLF gives an empty piece between its two bytes, which is dropped: "A\r\n B" yields "A", ""
  // and "B", joined as "A B".
  while (pos <= title.size()) {
    size_t cut = title.find_first_of("\r\n", pos);
    if (cut == std::string_view::npos) cut = title.size();
    std::string_view piece = base::trim_white_space(title.substr(pos, cut - pos));
    if (!piece.empty()) {
      if (!out.empty()) out += ' ';
      out += piece;
    }
    pos = cut + 1;
  }
  return out;
}

Node new_node(std::string id, int level, std::string_view title, std::string parent) {
  Node node;
  node.id = std::move(id);
  node.title = single_line_title(title);
  node.parent = std::move(parent);
  node.level = static_cast<uint8_t>(std::clamp(level, 1, 6));
  write_node_marker(node);
  return node;
}

void insert_child_at(std::vector<NodeId>& children, size_t index, NodeId id) {
  index = std::min(index, children.size());
  children.insert(children.begin() + static_cast<std::ptrdiff_t>(index), std::move(id));
}

// Later children move down by one, so indexes taken earlier from parent_and_index may be stale
// afterwards.
void remove_child_at(std::vector<NodeId>& children, size_t index) {
  if (index < children.size()) children.erase(children.begin() + static_cast<std::ptrdiff_t>(index));
}

// Call parent_and_index first if the position is needed, as it finds nothing once the node is
// gone. Descendants stay in the map.
std::optional<Node> remove_node(Document& doc, std::string_view id) { return doc.nodes.take(id); }

std::vector<std::pair<std::string, std::string>> role_node_parents(const Document& doc) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& [id, node] : doc.nodes) {
    if (node.role) out.emplace_back(id, node.parent.value_or(std::string()));
  }
  // Makes the result independent of the map's iteration order, so two lists can be compared
  // directly.
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace scrivlane::document
