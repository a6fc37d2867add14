/*
 * Finds the first section that an edited model loses or misplaces when re-read, and creates a
 * missing inbox or graveyard under that same check. check_model_invariants walks the edited
 * outline and looks up each visited node in the re-read; for an absent one, refuse_missing
 * searches the re-read bodies for its marker to name the section that took it in.
 * ensure_special_nodes edits a copy, reparses it and then checks, in that order.
 */
#include "document/model_check.h"

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "document/lines.h"
#include "document/node_marker.h"
#include "document/raw_block_scanner.h"
#include "document/reparse.h"

namespace scrivlane::document {

namespace {

// The first section (outline order) whose body holds the marker of `id`, or null.
const Node* body_holding_marker(const Document& doc, std::string_view id) {
  // A heading line taken in as body text keeps its marker, so `rv:` and the id find it whatever
  // attributes follow.
  const std::string needle = fmt::format("rv:{}", id);
  for (const Node* n : doc.outline_nodes(kRootId)) {
    if (n->body.view().find(needle) != std::string_view::npos) return n;
  }
  return nullptr;
}

base::Result<void> refuse_missing(const Document& edited, const Document& reread, std::string_view what,
                                  const Node& lost, bool created) {
  const Node* host = body_holding_marker(reread, lost.id);
  if (created) {
    std::string location = host != nullptr ? fmt::format(" in 「{}」", host->title) : std::string();
    return base::fail_rv(
        "verb-invariant",
        fmt::format("{}: would land inside a fence, comment or raw block left open{}", what, location));
  }
  if (host == nullptr) return base::fail_rv("verb-invariant", fmt::format("{} would lose 「{}」", what, lost.title));
  // The host's own text is its body in the edited model; what follows it there was taken in.
  const Node* own = edited.node(host->id);
  // The edited body is preferred because the text taken in may itself hold a closing fence, which
  // would make the merged body look closed.
  std::string_view block = open_block_at_end(own != nullptr ? own->body.view() : host->body.view());
  if (block.empty()) {
    return base::fail_rv("verb-invariant",
                         fmt::format("{} would hide 「{}」 in 「{}」", what, lost.title, host->title));
  }
  return base::fail_rv("verb-invariant", fmt::format("「{}」 ends inside an open {}: {} would hide 「{}」", host->title,
                                                     block, what, lost.title));
}

}  // namespace

// Feeds the body line by line to a scanner and reads the state left after the last one: "```\nopen
// fence\n" ends with the fence open and gives "code block". The names are literals, so the result
// does not depend on the lifetime of `body`.
std::string_view open_block_at_end(std::string_view body) {
  RawBlockScanner scanner(false);
  for (size_t pos = 0; pos < body.size();) {
    SourceLine line = line_at(body, pos);
    scanner.scan_line(line.content);
    pos += line.size();
  }
  if (scanner.fence_open) return "code block";
  if (scanner.in_html_comment) return "comment";
  if (scanner.in_raw_tag_block || scanner.html_end_marker) return "HTML block";
  if (scanner.front_matter_open) return "front matter";
  return {};
}

// Without a final line feed, "text" before "## Next" would join into "text## Next" and the heading
// would be lost.
bool body_closes_its_blocks(std::string_view body) {
  return (body.empty() || body.ends_with('\n')) && open_block_at_end(body).empty();
}

base::Result<void> check_model_invariants(const Document& edited, const Document& reread, std::string_view what,
                                          std::optional<std::string_view> created) {
  // Walk `edited` in its text order (aside children after their ordinary siblings, as the re-read
  // renders them), keeping the stack of open sections the parse would keep.
  const Node* root = edited.node(kRootId);
  if (root == nullptr) return {};
  struct Open {
    const Node* node;
    uint8_t level;
  };
  // The root stays at the bottom of the stack at level 0, so a node with no open section of a
  // smaller level falls to it.
  std::vector<Open> open{{root, 0}};
  std::vector<const Node*> pending;  // nodes still to visit, last first
  auto push_children = [&](const Node& n) {
    if (n.children.size() < 2) {
      for (auto c = n.children.rbegin(); c != n.children.rend(); ++c) {
        if (const Node* child = edited.node(*c)) pending.push_back(child);
      }
      return;
    }
    std::vector<NodeId> ordered = order_aside_children(edited, n.children);
    for (auto c = ordered.rbegin(); c != ordered.rend(); ++c) {
      if (const Node* child = edited.node(*c)) pending.push_back(child);
    }
  };
  push_children(*root);
  // A tree has fewer nodes below the root than the map has entries, so the limit cuts nothing
  // there; it ends the walk when child lists form a cycle.
  const size_t limit = edited.nodes.size();
  for (size_t visited = 0; !pending.empty() && visited < limit; ++visited) {
    const Node& n = *pending.back();
    pending.pop_back();
    while (open.size() > 1 && open.back().level >= n.level) open.pop_back();
    const Node* now = reread.node(n.id);
    if (now == nullptr) return refuse_missing(edited, reread, what, n, created && *created == n.id);
    // The expected parent comes from the levels, not from n.parent: a level-3 node right after a
    // level-2 one must be under it in the re-read, even if the edited lists put both under the
    // title.
    if (now->parent != open.back().node->id) {
      return base::fail_rv("verb-invariant", fmt::format("{} would move 「{}」", what, n.title));
    }
    open.push_back(Open{&n, n.level});
    push_children(n);
  }
  return {};
}

base::Result<SpecialNode> ensure_special_nodes(const Document& model, NodeRole role, std::string_view title,
                                               std::string_view root_title, const base::IdSource& ids) {
  if (auto existing = find_role_node(model, role)) return SpecialNode{*existing, model, false};
  Document copy = model;
  const std::string parent_id = copy.title_node_id();
  Node* parent = copy.node(parent_id);
  if (parent == nullptr) return base::fail_rv("verb-invariant", "missing title node");
  const Node* last = parent->children.empty() ? nullptr : std::as_const(copy).node(parent->children.back());
  // A last child at level 3 gives 3; a childless level-1 title gives 2.
  uint8_t level = last != nullptr ? last->level : static_cast<uint8_t>(std::min<int>(parent->level + 1, 6));
  Node node;
  node.id = base::fresh_id(ids);
  node.title = std::string(title);
  node.parent = parent_id;
  node.aside = true;
  node.role = role;
  node.level = level;
  write_node_marker(node);
  const std::string new_id = node.id;
  // The parent is written before insert_node changes the map, since the pointer may not outlast
  // that change.
  parent->children.push_back(new_id);
  insert_node(copy, std::move(node));
  Document reparsed = reparse_model(copy, root_title, std::nullopt, ids);
  const std::string_view what = role == NodeRole::Inbox ? "the inbox" : "the graveyard";
  if (auto ok = check_model_invariants(copy, reparsed, what, new_id); !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  return SpecialNode{new_id, std::move(reparsed), true};
}

}  // namespace scrivlane::document
