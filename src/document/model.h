// The document model: one Markdown document as a tree of heading sections.
//
// A `Document` maps node ids to `Node`s; the node "root" holds the text before the first
// heading. Outline order is never stored: it is derived from "root" through the child lists
// (`Document::subtree_ids`). The model is plain data with value semantics and no locks: a copy
// behaves exactly like a deep copy. Bodies and heading lines are held as shared immutable texts,
// so copies (the verbs' working copies, the undo history) share every section they did not change.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/shared_text.h"

namespace scrivlane::document {

using base::SharedText;

inline constexpr std::string_view kRootId = "root";
inline constexpr std::string_view kInboxTitle = "收集箱";
inline constexpr std::string_view kGraveTitle = "坟场";

enum class NodeRole { Inbox, Grave };
enum class NodeStatus { Done, Fix };
enum class RenderMode { Heading, Flat, Silent };

struct Node {
  // "root", or the 26 characters after "rv:" in the marker exactly as written, or a fresh ULID.
  std::string id;
  // The heading text without hashes, marker and closing hash run; the file stem for the root.
  std::string title;
  // Every line between this heading line and the next one, line endings included, byte for byte.
  SharedText body;
  std::optional<std::string> rel;
  std::optional<std::string> epi;
  std::vector<std::string> children;
  // None only for the root.
  std::optional<std::string> parent;
  // The heading line exactly as written, line ending included; empty for the root.
  SharedText heading_line;
  bool aside = false;
  std::optional<NodeRole> role;
  std::optional<NodeStatus> status;
  std::optional<RenderMode> render;
  // 1 to 6; 0 for the root.
  uint8_t level = 0;

  friend bool operator==(const Node&, const Node&) = default;
};

// Hash for string keys that also accepts string views (heterogeneous lookup).
struct StringHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

using NodeMap = std::unordered_map<std::string, Node, StringHash, std::equal_to<>>;

struct Document {
  NodeMap nodes;
  // The parser changed the text of headings (normalised a heading, gave a fresh id).
  bool rewritten = false;
  // The source began with a UTF-8 byte-order mark (stripped; the renderer writes it back).
  bool bom = false;
  // The parser took a duplicate role away or made a role carrier aside.
  bool roles_repaired = false;

  // The start node and all its descendants in outline order; ids without a node are skipped
  // together with their descendants. Empty when `start` is not in the map. A child listed twice
  // is walked each time it is met. A child that is an ancestor on the walk's own path (child
  // lists that form a cycle, never parsed) is listed once more and not walked again, so the walk
  // always ends. Linear in the length of the result.
  std::vector<std::string> subtree_ids(std::string_view start) const;
  // The same walk as subtree_ids, as pointers to the nodes (no id copies): for whole-document
  // passes. The pointers stay valid until the map changes.
  std::vector<const Node*> outline_nodes(std::string_view start) const;
  // The node with that id, or null.
  const Node* node(std::string_view id) const;
  Node* node(std::string_view id);
  // The root's only child when the root has exactly one child and it has level 1; else "root".
  std::string title_node_id() const;
  // Checks that the model is a well-formed tree with well-placed special sections; the first
  // failure, in this order: "missing root"; "root must not have a parent"; "spine not a tree: {}
  // reachable of {} nodes" (the walk's length and the map's size, when they differ or the walk
  // meets a node twice); "dangling child id"; "parent link broken for {}" (child id); "role node
  // {} is not aside" (node id); "duplicate role {}" ("Inbox" or "Grave"). None when valid.
  std::optional<std::string> validate() const;

  friend bool operator==(const Document&, const Document&) = default;
};

// The first node in outline order that carries `role`, or none.
std::optional<std::string> find_role_node(const Document& doc, NodeRole role);

// "Inbox" or "Grave".
std::string_view role_name(NodeRole role);

// Stores the node under its id; hands back the node it replaced, if any.
std::optional<Node> insert_node(Document& doc, Node node);

// The same ids reordered: children that exist, are aside and have the smallest level among the
// existing listed children sink below all others, keeping order within both parts.
std::vector<std::string> order_aside_children(const Document& doc, const std::vector<std::string>& children);

// Gives the inbox and graveyard roles to aside children of the title node that are titled as
// the special sections but carry no role, when no node carries that role. True when a node changed.
bool adopt_role_nodes(Document& doc);

// Rewrites the load-time epi aliases ("可靠", "争议", "假设") to their stored values. True when a
// node changed.
bool normalize_epi_values(Document& doc);

}  // namespace scrivlane::document
