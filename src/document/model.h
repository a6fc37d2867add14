// The document model: one Markdown document as a tree of heading sections.
//
// A `Document` maps node ids to `Node`s; the node "root" holds the text before the first
// heading. Outline order is never stored: it is derived from "root" through the child lists
// (`Document::subtree_ids`). The model is plain data with value semantics and no locks: a copy
// behaves exactly like a deep copy. Copies share what they did not change: the node map shares
// its nodes (document/node_map.h) and nodes share their bodies and heading lines as immutable
// texts, so the verbs' working copies and the undo history cost little more than what changed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "document/node.h"
#include "document/node_map.h"

namespace scrivlane::document {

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
  // passes. The pointers stay valid until the map changes or a node is handed out for writing.
  std::vector<const Node*> outline_nodes(std::string_view start) const;
  // The node with that id, or null.
  const Node* node(std::string_view id) const { return nodes.get(id); }
  // The node with that id for writing, or null: a node shared with a copy of this document is
  // copied first (NodeMap::get_mutable), so reading through it costs a copy; read through the
  // const form. Write through the pointer only until the document is next copied.
  Node* node(std::string_view id) { return nodes.get_mutable(id); }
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
std::vector<NodeId> order_aside_children(const Document& doc, const std::vector<NodeId>& children);

// Gives the inbox and graveyard roles to aside children of the title node that are titled as
// the special sections but carry no role, when no node carries that role. True when a node changed.
bool adopt_role_nodes(Document& doc);

// Rewrites the load-time epi aliases ("可靠", "争议", "假设") to their stored values. True when a
// node changed.
bool normalize_epi_values(Document& doc);

// The repairs the load makes after its parse, adopt_role_nodes then normalize_epi_values, so that
// a model made outside the load reads back as it is. True when a node changed.
bool apply_load_repairs(Document& doc);

}  // namespace scrivlane::document
