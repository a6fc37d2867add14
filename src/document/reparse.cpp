#include "document/reparse.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/ulid.h"
#include "document/lines.h"
#include "document/parser.h"
#include "document/raw_block_scanner.h"
#include "document/renderer.h"
#include "document/text_edits.h"

namespace scrivlane::document {

namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";

// The heading-line range of the node that owns an id or a role.
struct OwnerSpan {
  size_t start = 0;
  size_t end = 0;
  bool holds(size_t offset) const { return offset >= start && offset < end; }
};

size_t role_slot(NodeRole role) { return role == NodeRole::Inbox ? 0 : 1; }

// `text` shared with `old` when they read the same, else a text of its own: a parse slices every
// text out of one buffer of the whole document, which a kept slice would keep alive.
SharedText shared_or_own(const SharedText& text, const SharedText* old) {
  if (old != nullptr && *old == text) return *old;
  return text.empty() ? SharedText() : SharedText(text.view());
}

// Makes `out`, a parse of `from`'s text, share every node that reads the same with `from`, and
// every body and heading line that reads the same with the node of that id in `from`; the texts
// of the other nodes get buffers of their own.
void share_unchanged_sections(const Document& from, Document& out) {
  out.nodes.share_equal_nodes(from.nodes);
  std::vector<std::string> unshared;
  out.nodes.for_each_unshared(from.nodes, [&](std::string_view id, const Node* mine, const Node*) {
    if (mine != nullptr) unshared.emplace_back(id);
  });
  for (const std::string& id : unshared) {
    Node* n = out.node(id);
    const Node* old = from.node(id);
    n->body = shared_or_own(n->body, old == nullptr ? nullptr : &old->body);
    n->heading_line = shared_or_own(n->heading_line, old == nullptr ? nullptr : &old->heading_line);
  }
}

}  // namespace

Document reparse_model(const Document& model, std::string_view root_title, const std::optional<CaptureHint>& hint,
                       const base::IdSource& ids, bool as_loaded) {
  // 1. Aside sections follow their ordinary siblings.
  Document copy = model;
  for (const auto& [id, node] : model.nodes) {
    if (node.children.size() < 2) continue;
    std::vector<NodeId> ordered = order_aside_children(model, node.children);
    if (ordered != node.children) copy.node(id)->children = std::move(ordered);
  }

  // 2-3. Render and list the heading lines of the text.
  RenderedDocument rendered = render_document(copy);
  const std::string& text = rendered.text;
  size_t scan_start = std::string_view(text).starts_with(kBom) ? kBom.size() : 0;
  const std::string_view scanned = std::string_view(text).substr(scan_start);
  RawBlockScanner scanner(has_front_matter(scanned));
  std::vector<HeadingLineInfo> headings = rescan_heading_lines(scanned, scanner, scan_start);

  // 4. Owners of ids and roles: the heading lines of the nodes that hold them in the model.
  std::unordered_map<std::string, OwnerSpan, StringHash, std::equal_to<>> id_owners;
  id_owners.reserve(copy.nodes.size());
  std::array<std::optional<OwnerSpan>, 2> role_owners;
  for (const auto& [id, span] : rendered.spans) {
    if (id == kRootId) continue;
    OwnerSpan owner{span.heading_start, span.heading_end};
    id_owners.emplace(id, owner);
    const Node* node = std::as_const(copy).node(id);
    if (node != nullptr && node->role) role_owners[role_slot(*node->role)] = owner;
  }

  // 5. Headings typed into the captured region win ids and roles that nobody owns.
  if (hint) {
    auto span = rendered.spans.find(hint->node);
    if (span != rendered.spans.end()) {
      const NodeSpan& s = span->second;
      // min(body_start + offset, body_end), without letting the sum wrap around.
      size_t from = hint->offset >= s.body_end - s.body_start ? s.body_end : s.body_start + hint->offset;
      const std::string_view region = std::string_view(text).substr(from, s.body_end - from);
      RawBlockScanner region_scanner(false);
      for (const HeadingLineInfo& h : rescan_heading_lines(region, region_scanner, from)) {
        OwnerSpan own{h.line_start, h.line_end};
        if (h.id && !id_owners.contains(*h.id)) id_owners.emplace(*h.id, own);
        for (const RoleToken& token : h.role_tokens) {
          auto& owner = role_owners[role_slot(token.role)];
          if (!owner) owner = own;
        }
      }
    }
  }

  // 6. Copies elsewhere lose the owned id (a fresh one instead) and the owned role tokens.
  //    A fresh id avoids every id of the model and of the text, so that the parse keeps it.
  std::unordered_set<std::string, StringHash, std::equal_to<>> taken;
  auto draw_fresh_id = [&] {
    if (taken.empty()) {
      taken.reserve(id_owners.size() + headings.size());
      for (const auto& [id, owner] : id_owners) taken.insert(id);
      for (const HeadingLineInfo& h : headings) {
        if (h.id) taken.insert(*h.id);
      }
    }
    std::string id = base::fresh_id(ids);
    for (int tries = 0; taken.contains(id) || !base::is_ulid_text(id); ++tries) {
      id = tries < 8 ? base::fresh_id(ids) : base::new_ulid();
    }
    taken.insert(id);
    return id;
  };
  std::vector<TextEdit> edits;
  for (const HeadingLineInfo& h : headings) {
    if (h.id) {
      auto owner = id_owners.find(*h.id);
      if (owner != id_owners.end() && !owner->second.holds(h.line_start)) {
        edits.push_back(TextEdit{h.id_start, h.id_end, draw_fresh_id()});
      }
    }
    for (const RoleToken& token : h.role_tokens) {
      const auto& owner = role_owners[role_slot(token.role)];
      if (owner && !owner->holds(h.line_start)) edits.push_back(TextEdit{token.start, token.end, {}});
    }
  }

  // 7. Apply the edits (they never overlap) in one pass from the start.
  std::string edited;
  std::string_view source = text;
  if (!edits.empty()) {
    std::sort(edits.begin(), edits.end(), [](const TextEdit& a, const TextEdit& b) { return a.start < b.start; });
    edited = apply_text_edits(source, edits);
    source = edited;
  }

  // 8. Parse the text again with the ids kept, sharing what did not change with the model.
  Document out = parse_document(source, root_title, as_loaded, ids);
  if (as_loaded) out.rewritten = false;
  share_unchanged_sections(copy, out);
  return out;
}

}  // namespace scrivlane::document

namespace scrivlane::document {

namespace {

std::atomic<bool> g_reparse_shortcut{true};

// True when the scanner is inside a block that would take in the next heading line.
bool leaves_block_open(const RawBlockScanner& s) {
  return s.fence_open || s.in_html_comment || s.in_raw_tag_block || s.html_end_marker.has_value() ||
         s.front_matter_open;
}

// What a changed section reads back as, found before anything is written.
struct ReRead {
  size_t index = 0;  // in text order
  AtxHeading heading;
  bool newline_after_heading = false;
  bool newline_after_body = false;
};

// Reads one changed section as the whole read would meet it: after a heading line every block is
// closed, so its body reads the same wherever it stands. False when it cannot be taken as it is.
bool reread_section(const Node& n, bool last, ReRead& out) {
  std::string_view line = n.heading_line.view();
  std::string_view content = line;
  if (content.ends_with('\n')) content.remove_suffix(1);
  if (content.ends_with('\r') && line.ends_with('\n')) content.remove_suffix(1);
  if (content.find('\n') != std::string_view::npos) return false;
  std::optional<AtxHeading> heading = parse_atx_heading(content);
  if (!heading || !heading->marker || heading->marker->id != n.id) return false;
  for (const RoleToken& token : heading->marker->role_tokens) {
    if (n.role != token.role) return false;
  }
  out.newline_after_heading = !line.ends_with('\n') && (!last || !n.body.empty());
  std::string_view body = n.body.view();
  out.newline_after_body = !last && !body.empty() && !body.ends_with('\n');
  RawBlockScanner scanner(false);
  for (size_t pos = 0; pos < body.size();) {
    SourceLine l = line_at(body, pos);
    pos += l.size();
    if (!scanner.scan_line(l.content) && l.content.starts_with('#') && parse_atx_heading(l.content)) return false;
  }
  if (!last && leaves_block_open(scanner)) return false;
  out.heading = std::move(*heading);
  return true;
}

bool same_fields(const Node& a, const Node& b) {
  return a.title == b.title && a.level == b.level && a.rel == b.rel && a.epi == b.epi && a.aside == b.aside &&
         a.role == b.role && a.status == b.status && a.render == b.render;
}

// True when `ids` are the ids of the nodes of `nodes` that `picks` names, in that order.
bool same_ids(const std::vector<NodeId>& ids, const std::vector<const Node*>& nodes,
              const std::vector<uint32_t>& picks) {
  if (ids.size() != picks.size()) return false;
  for (size_t i = 0; i < ids.size(); ++i) {
    if (ids[i] != nodes[picks[i]]->id) return false;
  }
  return true;
}

// The edit most captures make: one section's body changed and nothing else. When that body reads
// back under its own heading and closes every block it opens, the outline is the one `before`
// had, so only that section is looked at. Answers nothing when the edit is not of that kind (the
// caller then takes the general path); otherwise whether `edited` was made whole.
std::optional<bool> reread_one_body(const Document& before, Document& edited) {
  const Node* was = nullptr;
  const Node* now = nullptr;
  size_t unshared = 0;
  edited.nodes.for_each_unshared(before.nodes, [&](std::string_view, const Node* mine, const Node* theirs) {
    ++unshared;
    now = mine;
    was = theirs;
  });
  if (unshared != 1 || was == nullptr || now == nullptr || now->id == kRootId) return std::nullopt;
  if (!was->heading_line.same_buffer(now->heading_line) || !same_fields(*was, *now) || was->parent != now->parent ||
      was->children != now->children || now->role || now->title.ends_with('#')) {
    return std::nullopt;
  }
  // The last section of the text (aside children come after their ordinary siblings) may end
  // inside an open block; the general path judges it.
  const Node* last = before.node(kRootId);
  while (last != nullptr && !last->children.empty()) {
    last = before.node(last->children.size() >= 2 ? order_aside_children(before, last->children).back()
                                                  : last->children.back());
  }
  if (last == nullptr || last == was || last->id == now->id) return std::nullopt;
  ReRead r;
  if (!reread_section(*now, false, r)) return false;
  const NodeMarker& m = *r.heading.marker;
  if (now->title != r.heading.title || now->level != r.heading.level || now->rel != m.rel || now->epi != m.epi ||
      now->aside != m.aside || now->role != m.role || now->status != m.status || now->render != m.render ||
      r.newline_after_heading) {
    return std::nullopt;
  }
  if (r.newline_after_body) {
    Node& n = *edited.node(now->id);
    n.body = n.body.str() + "\n";
  }
  edited.rewritten = false;
  edited.roles_repaired = false;
  return true;
}

}  // namespace

void set_reparse_shortcut_for_testing(bool on) { g_reparse_shortcut.store(on); }

bool reparse_edited_in_place(const Document& before, Document& edited, std::string_view root_title) {
  if (!g_reparse_shortcut.load(std::memory_order_relaxed)) return false;
  // Everything is read through the const model and written only where a field changes, so that
  // every node the edit left alone stays shared with the model it was copied from.
  const Document& seen = edited;
  const Node* root = seen.node(kRootId);
  const Node* old_root = before.node(kRootId);
  if (root == nullptr || old_root == nullptr || before.bom != edited.bom) return false;
  if (!root->body.same_buffer(old_root->body) || root->body.view().starts_with(kBom)) return false;
  if (!old_root->children.empty() && seen.nodes.size() == before.nodes.size()) {
    if (std::optional<bool> one = reread_one_body(before, edited)) return *one;
  }

  // The text order of `edited`: aside children after their ordinary siblings.
  std::vector<const Node*> order;
  order.reserve(seen.nodes.size());
  std::vector<const Node*> pending{root};
  std::vector<NodeId> ordered;
  while (!pending.empty() && order.size() <= seen.nodes.size()) {
    const Node* n = pending.back();
    pending.pop_back();
    order.push_back(n);
    const std::vector<NodeId>* children = &n->children;
    if (n->children.size() >= 2) {
      ordered = order_aside_children(seen, n->children);
      children = &ordered;
    }
    for (auto c = children->rbegin(); c != children->rend(); ++c) {
      if (const Node* child = seen.node(*c)) pending.push_back(child);
    }
  }
  // Unreachable or twice-listed nodes, and the root alone at either end, are for the whole read.
  if (order.size() != seen.nodes.size() || order.size() < 2 || old_root->children.empty()) return false;

  // The last section of `before`'s text: its body may end inside an open block.
  const Node* old_last = old_root;
  for (bool deeper = true; deeper;) {
    deeper = false;
    for (auto c = old_last->children.rbegin(); c != old_last->children.rend(); ++c) {
      if (const Node* child = before.node(*c)) {
        old_last = child;
        deeper = true;
        break;
      }
    }
  }
  std::vector<ReRead> changed;
  std::array<int, 2> carriers{0, 0};
  for (size_t k = 1; k < order.size(); ++k) {
    const Node& n = *order[k];
    if (n.role) ++carriers[role_slot(*n.role)];
    const bool last = k + 1 == order.size();
    const Node* was = before.node(n.id);
    // A title ending in "#" may have been written into a rebuilt line that reads back shorter.
    if (!last && was != nullptr && was != old_last && was->heading_line.same_buffer(n.heading_line) &&
        was->body.same_buffer(n.body) && same_fields(*was, n) && !n.title.ends_with('#')) {
      continue;
    }
    ReRead r;
    r.index = k;
    if (!reread_section(n, last, r)) return false;
    changed.push_back(std::move(r));
  }
  // Two carriers of a role, or a carrier that the parse would make aside, take the role repair.
  if (carriers[0] > 1 || carriers[1] > 1) return false;
  for (const ReRead& r : changed) {
    if (r.heading.marker->role && !r.heading.marker->aside) return false;
  }
  for (size_t k = 1; k < order.size(); ++k) {
    if (order[k]->role && !order[k]->aside) {
      bool reread = std::any_of(changed.begin(), changed.end(), [&](const ReRead& r) { return r.index == k; });
      if (!reread) return false;
    }
  }

  // From here on nothing can fail: write the re-read sections and the outline their levels give.
  // `order` keeps pointing at the nodes as they read now: a node written is its own copy.
  auto writable = [&](size_t k) {
    Node* n = edited.node(order[k]->id);
    order[k] = n;
    return n;
  };
  for (ReRead& r : changed) {
    const NodeMarker& m = *r.heading.marker;
    const Node& now = *order[r.index];
    if (now.title == r.heading.title && now.level == r.heading.level && now.rel == m.rel && now.epi == m.epi &&
        now.aside == m.aside && now.role == m.role && now.status == m.status && now.render == m.render &&
        !r.newline_after_heading && !r.newline_after_body) {
      continue;
    }
    Node& n = *writable(r.index);
    n.title = std::move(r.heading.title);
    n.level = r.heading.level;
    n.rel = m.rel;
    n.epi = m.epi;
    n.aside = m.aside;
    n.role = m.role;
    n.status = m.status;
    n.render = m.render;
    if (r.newline_after_heading) n.heading_line = n.heading_line.str() + "\n";
    if (r.newline_after_body) n.body = n.body.str() + "\n";
  }
  if (root->title != root_title || root->rel || root->epi || root->parent || !root->heading_line.empty() ||
      root->aside || root->role || root->status || root->render || root->level != 0) {
    Node& r = *writable(0);
    r.title = std::string(root_title);
    r.rel.reset();
    r.epi.reset();
    r.parent.reset();
    r.heading_line = SharedText();
    r.aside = false;
    r.role.reset();
    r.status.reset();
    r.render.reset();
    r.level = 0;
  }

  // The parent of each section in text order, from the levels; then each node's children.
  std::vector<uint32_t> parent_of(order.size(), 0);
  std::vector<uint32_t> child_count(order.size(), 0);
  std::vector<uint32_t> open{0};
  for (size_t k = 1; k < order.size(); ++k) {
    const uint8_t level = order[k]->level;
    while (open.size() > 1 && order[open.back()]->level >= level) open.pop_back();
    parent_of[k] = open.back();
    ++child_count[open.back()];
    open.push_back(static_cast<uint32_t>(k));
  }
  std::vector<uint32_t> first_child(order.size() + 1, 0);
  for (size_t k = 0; k < order.size(); ++k) first_child[k + 1] = first_child[k] + child_count[k];
  std::vector<uint32_t> children(order.size() - 1);
  std::vector<uint32_t> filled(first_child.begin(), first_child.end() - 1);
  for (size_t k = 1; k < order.size(); ++k) children[filled[parent_of[k]]++] = static_cast<uint32_t>(k);

  std::vector<uint32_t> picks;
  for (size_t k = 0; k < order.size(); ++k) {
    picks.assign(children.begin() + first_child[k], children.begin() + first_child[k + 1]);
    const bool children_differ = !same_ids(order[k]->children, order, picks);
    const bool parent_differs = k > 0 && order[k]->parent != order[parent_of[k]]->id;
    if (!children_differ && !parent_differs) continue;
    const NodeId parent_id = k > 0 ? order[parent_of[k]]->id : NodeId();
    Node& n = *writable(k);
    if (children_differ) {
      n.children.clear();
      n.children.reserve(picks.size());
      for (uint32_t c : picks) n.children.push_back(order[c]->id);
    }
    if (parent_differs) n.parent = parent_id;
  }
  edited.rewritten = false;
  edited.roles_repaired = false;
  // Nodes the edit took for writing but left as they read in `before` are before's again.
  edited.nodes.share_equal_nodes(before.nodes);
  return true;
}

}  // namespace scrivlane::document
