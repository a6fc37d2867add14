#include "document/reparse.h"

#include <algorithm>
#include <array>
#include <unordered_set>
#include <vector>

#include "base/ulid.h"

#include "document/lines.h"
#include "document/parser.h"
#include "document/raw_block_scanner.h"
#include "document/renderer.h"

namespace scrivlane::document {

namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";

// The heading-line range of the node that owns an id or a role.
struct OwnerSpan {
  size_t start = 0;
  size_t end = 0;
  bool holds(size_t offset) const { return offset >= start && offset < end; }
};

struct Edit {
  size_t start;
  size_t end;
  std::string replacement;
};

size_t role_slot(NodeRole role) { return role == NodeRole::Inbox ? 0 : 1; }

}  // namespace

Document reparse_model(const Document& model, std::string_view root_title,
                       const std::optional<CaptureHint>& hint, const IdSource& ids) {
  // 1. Aside sections follow their ordinary siblings.
  Document copy = model;
  for (auto& [id, node] : copy.nodes) {
    if (node.children.size() < 2) continue;
    std::vector<std::string> ordered = order_aside_children(model, node.children);
    if (ordered != node.children) node.children = std::move(ordered);
  }

  // 2-3. Render and list the heading lines of the text.
  RenderedDocument rendered = render_document(copy);
  const std::string& text = rendered.text;
  size_t scan_start = std::string_view(text).starts_with(kBom) ? kBom.size() : 0;
  std::vector<SourceLine> lines = split_lines(std::string_view(text).substr(scan_start));
  RawBlockScanner scanner(has_front_matter(lines));
  std::vector<HeadingLineInfo> headings = rescan_heading_lines(lines, scanner, scan_start);

  // 4. Owners of ids and roles: the heading lines of the nodes that hold them in the model.
  std::unordered_map<std::string, OwnerSpan, StringHash, std::equal_to<>> id_owners;
  id_owners.reserve(copy.nodes.size());
  std::array<std::optional<OwnerSpan>, 2> role_owners;
  for (const auto& [id, span] : rendered.spans) {
    if (id == kRootId) continue;
    OwnerSpan owner{span.heading_start, span.heading_end};
    id_owners.emplace(id, owner);
    const Node* node = copy.node(id);
    if (node != nullptr && node->role) role_owners[role_slot(*node->role)] = owner;
  }

  // 5. Headings typed into the captured region win ids and roles that nobody owns.
  if (hint) {
    auto span = rendered.spans.find(hint->node);
    if (span != rendered.spans.end()) {
      const NodeSpan& s = span->second;
      // min(body_start + offset, body_end), without letting the sum wrap around.
      size_t from = hint->offset >= s.body_end - s.body_start ? s.body_end
                                                               : s.body_start + hint->offset;
      std::vector<SourceLine> region =
          split_lines(std::string_view(text).substr(from, s.body_end - from));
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
    std::string id = fresh_id(ids);
    for (int tries = 0; taken.contains(id) || !base::is_ulid_text(id); ++tries) {
      id = tries < 8 ? fresh_id(ids) : base::new_ulid();
    }
    taken.insert(id);
    return id;
  };
  std::vector<Edit> edits;
  for (const HeadingLineInfo& h : headings) {
    if (h.id) {
      auto owner = id_owners.find(*h.id);
      if (owner != id_owners.end() && !owner->second.holds(h.line_start)) {
        edits.push_back(Edit{h.id_start, h.id_end, draw_fresh_id()});
      }
    }
    for (const RoleToken& token : h.role_tokens) {
      const auto& owner = role_owners[role_slot(token.role)];
      if (owner && !owner->holds(h.line_start)) edits.push_back(Edit{token.start, token.end, {}});
    }
  }

  // 7. Apply the edits (they never overlap) in one pass from the start.
  std::string edited;
  std::string_view source = text;
  if (!edits.empty()) {
    std::sort(edits.begin(), edits.end(),
              [](const Edit& a, const Edit& b) { return a.start < b.start; });
    edited.reserve(text.size() + edits.size() * 26);
    size_t at = 0;
    for (const Edit& e : edits) {
      edited.append(source.substr(at, e.start - at));
      edited.append(e.replacement);
      at = e.end;
    }
    edited.append(source.substr(at));
    source = edited;
  }

  // 8. Parse the text again with the ids kept.
  return parse_document(source, root_title, false, ids);
}

}  // namespace scrivlane::document
