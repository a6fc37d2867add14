// Tree operations on a document model, used by the verbs on their working copies and by the
// verb transaction (deletion check, merge context).
//
// None of them fails: an unknown id makes a query answer "none"/false and an edit do nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "document/model.h"

namespace scrivlane::document {

struct ParentIndex {
  std::string parent;
  size_t index = 0;
  friend bool operator==(const ParentIndex&, const ParentIndex&) = default;
};

// The node's parent id and its index in the parent's child list; none when the node is unknown,
// has no parent, or its parent is missing or does not list it.
std::optional<ParentIndex> parent_and_index(const Document& doc, std::string_view id);

// True when `id` is `ancestor` or lies below it (walking parent links upward); false as soon as a
// node on the way is unknown or has no parent.
bool is_within(const Document& doc, std::string_view id, std::string_view ancestor);

// Starting at `id`, repeatedly steps to the last child that is not aside (scanning the child list
// from its end, skipping aside and missing children); returns the node where no such child exists.
// Aside children are skipped everywhere: a merge carries text to the end of the last ordinary text.
std::string last_descendant(const Document& doc, std::string_view id);

// True when the node or any of its descendants carries a role.
bool subtree_has_role_node(const Document& doc, std::string_view id);

// True when adding `delta` to the level of the node or of any descendant leaves 1..6.
bool subtree_levels_leave_range(const Document& doc, std::string_view id, int delta);

// Adds `delta` to the level of the node and of every descendant, each clamped to 1..6, and
// rebuilds the heading line of every node whose level changed. The root keeps level 0.
void shift_subtree_levels(Document& doc, std::string_view id, int delta);

enum class Side { Before, After };

// True when `node` and `target` are both in `children` and `node` stands directly before
// (Side::Before) or directly after (Side::After) `target`.
bool already_in_place(const std::vector<NodeId>& children, std::string_view node, std::string_view target, Side side);

// The level a new child of `parent` takes: the level of its last child when that child exists,
// else the parent's level + 1 (may exceed 6; callers refuse that).
int level_of_new_child(const Document& doc, std::string_view parent);

// A title made single-line: cut at every CR or LF, each piece trimmed of Unicode white space,
// empty pieces dropped, the rest joined with one blank.
std::string single_line_title(std::string_view title);

// A fresh section: level clamped to 1..6, single-line title, empty body, no children or marks,
// heading line written from its fields.
Node new_node(std::string id, int level, std::string_view title, std::string parent);

// Inserts `id` at `index` (clamped to the list's length); removes the id at `index` (if any).
void insert_child_at(std::vector<NodeId>& children, size_t index, NodeId id);
void remove_child_at(std::vector<NodeId>& children, size_t index);

// Takes the node out of the map and hands it back; child lists are not touched.
std::optional<Node> remove_node(Document& doc, std::string_view id);

// (id, parent id) of every node that carries a role, sorted by id, then parent (a missing parent
// is an empty text).
std::vector<std::pair<std::string, std::string>> role_node_parents(const Document& doc);

}  // namespace scrivlane::document
