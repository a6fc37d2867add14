#include "document/apply_verb.h"

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/utf.h"
#include "document/lines.h"
#include "document/model_check.h"
#include "document/node_marker.h"
#include "document/outline_ops.h"
#include "document/reparse.h"

namespace scrivlane::document {
namespace {

using base::fail_rv;
using base::Result;

template <class... Fs>
struct Overloaded : Fs... {
  using Fs::operator()...;
};
template <class... Fs>
Overloaded(Fs...) -> Overloaded<Fs...>;

// What a verb's edit leaves for the final steps.
struct Edited {
  // The id the verb chose as focus.
  std::string focus;
  // For sibling moves: the target the node must land beside, and on which side.
  std::optional<std::string> landing_target;
  Side side = Side::Before;
  // The section the verb created, if any.
  std::optional<std::string> created;
};

using EditResult = Result<Edited>;

Edited focus_on(std::string id) { return Edited{std::move(id), std::nullopt, Side::Before, std::nullopt}; }

// A verb that created `id` and focuses on it.
Edited created(std::string id) {
  Edited e = focus_on(id);
  e.created = std::move(id);
  return e;
}

bool is_root(std::string_view id) { return id == kRootId; }

// True when a trimmed title already carries emphasis of its own, so a merge carries it as it is.
bool is_emphasised(std::string_view t) {
  auto wrapped = [&](std::string_view mark, size_t min_len) {
    return t.size() >= min_len && t.starts_with(mark) && t.ends_with(mark);
  };
  return wrapped("**", 5) || wrapped("_", 3) || wrapped("*", 3);
}

// True when the first line of `body` would underline the line before it as a setext heading.
bool starts_with_setext_underline(std::string_view body) {
  if (body.empty()) return false;
  return setext_heading_level(line_at(body, 0).content).has_value();
}

EditResult add_sibling(Document& w, const std::string& node, std::string_view title, bool before,
                       const base::IdSource& ids) {
  if (is_root(node)) return fail_rv("root-no-siblings");
  auto pi = parent_and_index(w, node);
  if (!pi) return fail_rv("unknown-node");
  std::string id = base::fresh_id(ids);
  Node fresh = new_node(id, w.node(node)->level, title, pi->parent);
  insert_node(w, std::move(fresh));
  insert_child_at(w.node(pi->parent)->children, before ? pi->index : pi->index + 1, id);
  return created(std::move(id));
}

EditResult add_child(Document& w, const std::string& node, std::string_view title, const base::IdSource& ids) {
  int level = level_of_new_child(w, node);
  if (level > 6) return fail_rv("too-deep");
  std::string id = base::fresh_id(ids);
  insert_node(w, new_node(id, level, title, node));
  w.node(node)->children.push_back(id);
  return created(std::move(id));
}

EditResult merge(Document& w, const std::string& node) {
  auto pi = parent_and_index(w, node);
  if (!pi) return fail_rv("root-fixed");
  const std::vector<NodeId>& siblings = w.node(pi->parent)->children;
  if (pi->index + 1 >= siblings.size()) return fail_rv("no-next-sibling");
  if (w.node(node)->role) return fail_rv("role-node-fixed");
  std::string next = siblings[pi->index + 1];
  if (subtree_has_role_node(w, next)) return fail_rv("role-node-fixed");

  std::optional<Node> absorbed = remove_node(w, next);
  if (absorbed) {
    std::string carried;
    std::string_view t = base::trim_white_space(absorbed->title);
    if (!t.empty()) {
      carried = is_emphasised(t) ? std::string(t) : fmt::format("**{}**", t);
      carried += '\n';
      // A body opening with a "---" or "===" line would make the carried title a setext heading
      // on the next load; an empty line keeps it a paragraph.
      if (starts_with_setext_underline(absorbed->body)) carried += '\n';
    }
    carried += absorbed->body.view();

    Node& host = *w.node(last_descendant(w, node));
    std::string body = host.body.str();
    if (!body.empty()) {
      while (!body.ends_with("\n\n")) body += '\n';
    }
    body += carried;
    host.body = std::move(body);

    Node& survivor = *w.node(node);
    for (const NodeId& child : absorbed->children) {
      if (Node* c = w.node(child)) c->parent = node;
      survivor.children.push_back(child);
    }
  }
  remove_child_at(w.node(pi->parent)->children, pi->index + 1);
  return focus_on(node);
}

EditResult promote(Document& w, const std::string& node) {
  if (w.node(node)->level <= 1) return fail_rv("already-top-level");
  shift_subtree_levels(w, node, -1);
  return focus_on(node);
}

// "rv:too-deep" when the node is below level 6 or any node of its subtree is at level 6.
bool cannot_go_deeper(const Document& w, const std::string& node) {
  return w.node(node)->level > 5 || subtree_levels_leave_range(w, node, +1);
}

EditResult demote(Document& w, const std::string& node) {
  if (cannot_go_deeper(w, node)) return fail_rv("too-deep");
  shift_subtree_levels(w, node, +1);
  return focus_on(node);
}

EditResult move_to_parent(Document& w, const std::string& node, const std::string& parent, bool exempt) {
  if (is_root(node)) return fail_rv("root-fixed");
  if (!exempt && subtree_has_role_node(w, node)) return fail_rv("role-node-fixed");
  if (w.node(parent) == nullptr) return fail_rv("unknown-node", parent);
  if (is_within(w, parent, node)) return fail_rv("into-own-subtree");
  int delta = level_of_new_child(w, parent) - static_cast<int>(w.node(node)->level);
  if (subtree_levels_leave_range(w, node, delta)) return fail_rv("too-deep");
  auto pi = parent_and_index(w, node);
  if (!pi) return fail_rv("unknown-node");
  remove_child_at(w.node(pi->parent)->children, pi->index);
  w.node(node)->parent = parent;
  w.node(parent)->children.push_back(node);
  shift_subtree_levels(w, node, delta);
  return focus_on(node);
}

// The shared end of the sibling moves: put the node beside `target` at the target's level.
EditResult place_beside(Document& w, const std::string& node, const std::string& target, Side side) {
  int delta = static_cast<int>(w.node(target)->level) - static_cast<int>(w.node(node)->level);
  if (subtree_levels_leave_range(w, node, delta)) return fail_rv("too-deep");

  // The working copy serves as the trial copy: a refusal discards it whole.
  auto from = parent_and_index(w, node);
  remove_child_at(w.node(from->parent)->children, from->index);
  std::string target_parent = *w.node(target)->parent;
  std::vector<NodeId>& list = w.node(target_parent)->children;
  size_t at = static_cast<size_t>(std::find(list.begin(), list.end(), target) - list.begin());
  insert_child_at(list, side == Side::Before ? at : at + 1, node);
  w.node(node)->parent = target_parent;
  shift_subtree_levels(w, node, delta);

  // Aside children always come last: a move that the ordering would undo crosses that boundary.
  std::vector<NodeId> ordered = order_aside_children(w, w.node(target_parent)->children);
  if (!already_in_place(ordered, node, target, side)) return fail_rv("aside-boundary");
  return Edited{node, target, side, std::nullopt};
}

EditResult move_beside(Document& w, const std::string& node, const std::string& target, Side side) {
  if (is_root(node)) return fail_rv("root-fixed");
  if (subtree_has_role_node(w, node)) return fail_rv("role-node-fixed");
  if (is_root(target)) return fail_rv("root-no-siblings");
  if (w.node(target) == nullptr) return fail_rv("unknown-node", target);
  if (is_within(w, target, node)) return fail_rv("into-own-subtree");
  auto node_pi = parent_and_index(w, node);
  if (!node_pi) return fail_rv("unknown-node", node);
  auto target_pi = parent_and_index(w, target);
  if (!target_pi) return fail_rv("unknown-node", target);
  if (node_pi->parent == target_pi->parent && already_in_place(w.node(node_pi->parent)->children, node, target, side)) {
    return fail_rv("already-in-place");
  }
  return place_beside(w, node, target, side);
}

EditResult move_step(Document& w, const std::string& node, bool up) {
  if (is_root(node)) return fail_rv("root-fixed");
  if (subtree_has_role_node(w, node)) return fail_rv("role-node-fixed");
  auto pi = parent_and_index(w, node);
  if (!pi) return fail_rv("unknown-node", node);
  const std::vector<NodeId>& siblings = w.node(pi->parent)->children;
  if (up && pi->index == 0) return fail_rv("already-first");
  if (!up && pi->index + 1 >= siblings.size()) return fail_rv("already-last");
  std::string target = siblings[up ? pi->index - 1 : pi->index + 1];
  if (w.node(target) == nullptr) return fail_rv("unknown-node", target);
  return place_beside(w, node, target, up ? Side::Before : Side::After);
}

EditResult wrap(Document& w, const std::string& node, std::string_view title, const base::IdSource& ids) {
  if (is_root(node)) return fail_rv("root-fixed");
  auto pi = parent_and_index(w, node);
  if (!pi) return fail_rv("unknown-node");
  if (cannot_go_deeper(w, node)) return fail_rv("too-deep");
  std::string id = base::fresh_id(ids);
  Node wrapper = new_node(id, w.node(node)->level, title, pi->parent);
  wrapper.children.push_back(node);
  insert_node(w, std::move(wrapper));
  w.node(pi->parent)->children[pi->index] = id;
  w.node(node)->parent = id;
  shift_subtree_levels(w, node, +1);
  return created(std::move(id));
}

// The attribute verbs change one field and rebuild the heading line so the change survives the
// render.
template <class F>
EditResult set_attribute(Document& w, const std::string& node, F&& change) {
  Node& n = *w.node(node);
  change(n);
  write_node_marker(n);
  return focus_on(node);
}

EditResult delete_subtree(Document& w, const std::string& node) {
  if (is_root(node)) return fail_rv("root-fixed");
  if (subtree_has_role_node(w, node)) return fail_rv("role-node-fixed");
  auto pi = parent_and_index(w, node);
  if (!pi) return fail_rv("unknown-node");
  std::vector<NodeId>& siblings = w.node(pi->parent)->children;
  std::string focus = pi->index + 1 < siblings.size() ? siblings[pi->index + 1].str()
                      : pi->index > 0                 ? siblings[pi->index - 1].str()
                                                      : pi->parent;
  for (const std::string& id : w.subtree_ids(node)) remove_node(w, id);
  remove_child_at(siblings, pi->index);
  return focus_on(std::move(focus));
}

std::optional<std::string> next_epi(const std::optional<std::string>& epi) {
  static constexpr std::string_view kCycle[] = {"reliable", "disputed", "hypothesis"};
  if (!epi) return std::string(kCycle[0]);
  for (size_t i = 0; i + 1 < std::size(kCycle); ++i) {
    if (*epi == kCycle[i]) return std::string(kCycle[i + 1]);
  }
  return std::nullopt;
}

EditResult edit(Document& w, const Verb& verb, bool exempt, const base::IdSource& ids) {
  return std::visit(Overloaded{
                        [&](const Verb::Add& v) { return add_sibling(w, v.node, v.title, false, ids); },
                        [&](const Verb::AddBefore& v) { return add_sibling(w, v.node, v.title, true, ids); },
                        [&](const Verb::Child& v) { return add_child(w, v.node, v.title, ids); },
                        [&](const Verb::Merge& v) { return merge(w, v.node); },
                        [&](const Verb::Promote& v) { return promote(w, v.node); },
                        [&](const Verb::Demote& v) { return demote(w, v.node); },
                        [&](const Verb::Move& v) { return move_to_parent(w, v.node, v.parent, exempt); },
                        [&](const Verb::MoveUp& v) { return move_step(w, v.node, true); },
                        [&](const Verb::MoveDown& v) { return move_step(w, v.node, false); },
                        [&](const Verb::MoveBefore& v) { return move_beside(w, v.node, v.target, Side::Before); },
                        [&](const Verb::MoveAfter& v) { return move_beside(w, v.node, v.target, Side::After); },
                        [&](const Verb::Wrap& v) { return wrap(w, v.node, v.title, ids); },
                        [&](const Verb::Aside& v) -> EditResult {
                          if (is_root(v.node)) return fail_rv("root-fixed");
                          if (w.node(v.node)->role) return fail_rv("role-node-fixed");
                          return set_attribute(w, v.node, [](Node& n) { n.aside = !n.aside; });
                        },
                        [&](const Verb::Rename& v) -> EditResult {
                          if (is_root(v.node)) return fail_rv("root-title-is-file");
                          if (w.node(v.node)->role) return fail_rv("role-node-fixed");
                          return set_attribute(w, v.node, [&](Node& n) { n.title = single_line_title(v.title); });
                        },
                        [&](const Verb::Rel& v) -> EditResult {
                          if (is_root(v.node)) return fail_rv("root-fixed");
                          return set_attribute(w, v.node, [](Node& n) {
                            if (n.rel == "but") {
                              n.rel.reset();
                            } else {
                              n.rel = "but";
                            }
                          });
                        },
                        [&](const Verb::Epi& v) -> EditResult {
                          if (is_root(v.node)) return fail_rv("root-fixed");
                          return set_attribute(w, v.node, [](Node& n) { n.epi = next_epi(n.epi); });
                        },
                        [&](const Verb::Status& v) -> EditResult {
                          if (is_root(v.node)) return fail_rv("root-fixed");
                          return set_attribute(w, v.node, [](Node& n) {
                            if (!n.status) {
                              n.status = NodeStatus::Done;
                            } else if (*n.status == NodeStatus::Done) {
                              n.status = NodeStatus::Fix;
                            } else {
                              n.status.reset();
                            }
                          });
                        },
                        [&](const Verb::Delete& v) { return delete_subtree(w, v.node); },
                    },
                    verb.value);
}

// The re-read of `work`, an edit of `before`: re-reading only what the edit changed where that
// gives the same model (and keeps every section by construction), else the whole text, refused as
// check_model_invariants says when it would lose or move a section.
Result<Document> reread(const Document& before, Document work, std::string_view root_title, const base::IdSource& ids,
                        std::string_view tag, const std::optional<std::string>& created) {
  if (reparse_edited_in_place(before, work, root_title)) return work;
  Document result = reparse_model(work, root_title, std::nullopt, ids);
  if (auto kept = check_model_invariants(work, result, tag, created); !kept) {
    return std::unexpected(std::move(kept.error()));
  }
  return result;
}

// Puts every special section whose parent changed back under its recorded parent, at the level of
// a child of that parent, and re-reads the result into `n`. False when the re-read still differs;
// a re-read that would lose or move a section is refused as check_model_invariants says.
Result<bool> restore_special_sections(Document& n, const std::vector<std::pair<std::string, std::string>>& recorded,
                                      std::string_view root_title, const base::IdSource& ids, std::string_view tag) {
  if (role_node_parents(n) == recorded) return true;
  const Document before = n;
  for (const auto& [id, parent] : recorded) {
    Node* special = n.node(id);
    Node* home = n.node(parent);
    if (special == nullptr || home == nullptr || special->parent == parent) continue;
    if (special->parent) {
      if (Node* current = n.node(*special->parent)) {
        auto& list = current->children;
        list.erase(std::remove(list.begin(), list.end(), id), list.end());
      }
    }
    special->parent = parent;
    home->children.push_back(id);
    int level = std::min(static_cast<int>(home->level) + 1, 6);
    shift_subtree_levels(n, id, level - static_cast<int>(special->level));
  }
  auto again = reread(before, std::move(n), root_title, ids, tag, std::nullopt);
  if (!again) return std::unexpected(std::move(again.error()));
  n = std::move(*again);
  return role_node_parents(n) == recorded;
}

}  // namespace

base::Result<VerbOutcome> apply_verb(const Document& doc, const Verb& verb, std::string_view root_title,
                                     const base::IdSource& ids) {
  Document work = doc;
  const std::string& node = verb.node();
  if (work.node(node) == nullptr) return fail_rv("unknown-node", node);

  // A special section moved to the title node is being put back where it belongs: neither the
  // subtree role test nor the restoration applies.
  bool exempt = false;
  if (const auto* move = std::get_if<Verb::Move>(&verb.value)) {
    exempt = doc.node(node)->role.has_value() && move->parent == doc.title_node_id();
  }
  auto recorded = role_node_parents(doc);

  EditResult edited = edit(work, verb, exempt, ids);
  if (!edited) return std::unexpected(std::move(edited.error()));

  auto first = reread(doc, std::move(work), root_title, ids, verb.tag(), edited->created);
  if (!first) return std::unexpected(std::move(first.error()));
  Document result = std::move(*first);
  if (!exempt) {
    auto restored = restore_special_sections(result, recorded, root_title, ids, verb.tag());
    if (!restored) return std::unexpected(std::move(restored.error()));
    if (!*restored) return fail_rv("role-node-fixed");
  }

  if (edited->landing_target) {
    const std::string& target = *edited->landing_target;
    auto node_pi = parent_and_index(result, node);
    auto target_pi = parent_and_index(result, target);
    if (!node_pi || !target_pi || node_pi->parent != target_pi->parent ||
        !already_in_place(std::as_const(result).node(node_pi->parent)->children, node, target, edited->side)) {
      return fail_rv("verb-invariant", fmt::format("{} did not land beside {}", verb.tag(), target));
    }
  }

  // What the load repairs after its parse is repaired here, so that the model reads back as it is.
  apply_load_repairs(result);
  std::string focus = result.nodes.contains(edited->focus) ? edited->focus : std::string(kRootId);
  if (auto broken = result.validate()) {
    return fail_rv("verb-invariant", fmt::format("after {}: {}", verb.tag(), *broken));
  }
  // Sections the edit read for writing but left as they were are the caller's again.
  result.nodes.share_equal_nodes(doc.nodes);
  return VerbOutcome{std::move(focus), std::move(result)};
}

}  // namespace scrivlane::document
