/*
 * Takes a later capture as a new version of the whole region that an earlier split made. The path
 * is: compare the open model with the record, dissolve the earlier sections in a copy, put in the
 * text and parse it again, give earlier ids to the fresh sections, check the result, and install
 * it. Everything up to the installation works on copies, so an error can return at once with
 * nothing to restore. Raising the revision is the last step that can refuse and the first that
 * changes the document. The history, the journal and the snapshot follow, because they read the
 * installed model.
 */
#include "mutation/split_reconcile.h"

#include <algorithm>
#include <unordered_set>

#include <fmt/format.h>

#include "base/sha256.h"
#include "base/utf.h"
#include "document/embed_cycle.h"
#include "document/lines.h"
#include "document/node_marker.h"
#include "document/reparse.h"
#include "journal/journal_append.h"
#include "journal/journal_event.h"
#include "mutation/body_capture.h"
#include "store/undo_history.h"

namespace scrivlane::mutation {

namespace {

base::Error conflict(std::string_view reason) { return base::Error::rv("split-conflict", reason); }

// UTF-8 continuation bytes have the form 10xxxxxx, which the mask 0xC0 reduces to 0x80. For "山"
// (E5 B1 B1) offset 0 is a boundary and offset 1 is not. An offset at or past the end counts as a
// boundary, so an empty tail passes.
bool starts_on_char_boundary(std::string_view body, size_t offset) {
  return offset >= body.size() || (static_cast<unsigned char>(body[offset]) & 0xC0) != 0x80;
}

std::string join_ids(const std::vector<std::string>& ids) {
  std::string out;
  for (size_t i = 0; i < ids.size(); ++i) {
    if (i > 0) out += ", ";
    out += ids[i];
  }
  return out;
}

std::string_view without_line_ending(std::string_view line) {
  // The two-character ending is tested first; otherwise a line ending in "\r\n" would keep its
  // "\r".
  if (line.ends_with("\r\n")) return line.substr(0, line.size() - 2);
  if (line.ends_with('\n')) return line.substr(0, line.size() - 1);
  return line;
}

// "rv:{fresh}" replaced by "rv:{earlier}" wherever it stands in the line.
std::string remark_heading_line(std::string_view line, std::string_view fresh, std::string_view earlier) {
  const std::string from = fmt::format("rv:{}", fresh);
  const std::string to = fmt::format("rv:{}", earlier);
  std::string out;
  size_t pos = 0;
  while (true) {
    size_t at = line.find(from, pos);
    if (at == std::string_view::npos) break;
    out.append(line.substr(pos, at - pos));
    out.append(to);
    // The search goes on in the source line behind the match, so the text just put in is not
    // searched again. The pattern holds at least "rv:", which means each round moves forward.
    pos = at + from.size();
  }
  out.append(line.substr(pos));
  return out;
}

// Steps of the mapped model's check; the first failure's message, or none.
std::optional<std::string> check_mapped_model(const document::Document& model) {
  // The marker in a heading line has to agree with the node's key in the map, since ids are
  // changed in both places. The root is exempt.
  for (const auto& [id, node] : model.nodes) {
    if (id == document::kRootId) continue;
    const std::string_view content = without_line_ending(node.heading_line.view());
    const auto split = document::split_heading_marker(content);
    if (content.empty() || !document::is_atx_opening(content) || !split.marker || split.marker->id != id) {
      return fmt::format("{}'s heading line names another id", id);
    }
  }
  const document::Node* root = model.node(document::kRootId);
  if (root == nullptr) return std::string("missing root");
  if (root->parent) return std::string("root has a parent");
  std::unordered_set<std::string_view> reached;
  std::vector<const document::Node*> stack{root};
  while (!stack.empty()) {
    const document::Node* taken = stack.back();
    stack.pop_back();
    // A child listed twice, or a loop in the child lists, fails here at its second visit. This is
    // also what makes the walk end.
    if (!reached.insert(taken->id).second) return fmt::format("{} is reached twice", taken->id);
    for (const document::NodeId& child_id : taken->children) {
      const document::Node* child = model.node(child_id);
      if (child == nullptr) return fmt::format("{} lists a missing child {}", taken->id, child_id);
      if (!child->parent || *child->parent != taken->id) {
        return fmt::format("{} does not name {} as its parent", child_id, taken->id);
      }
      stack.push_back(child);
    }
  }
  // Nodes that no child list leads to are found by count. With a root, A and B where the root
  // lists A alone, the message is "2 of 3 nodes are reachable".
  if (reached.size() != model.nodes.size()) {
    return fmt::format("{} of {} nodes are reachable", reached.size(), model.nodes.size());
  }
  return model.validate();
}

}  // namespace

// `erase` returns the position after the removed id, so the insertion lands exactly where that id
// stood. Without the id the list stays as it is, and an empty `lifted` just removes it. `lifted`
// must not be `children` itself, as the erase would shift it.
void splice_children(std::vector<document::NodeId>& children, std::string_view removed,
                     const std::vector<document::NodeId>& lifted) {
  auto at = std::find(children.begin(), children.end(), removed);
  if (at == children.end()) return;
  at = children.erase(at);
  children.insert(at, lifted.begin(), lifted.end());
}

// Returns a reference into the map or to the argument itself. The caller below compares addresses
// to learn whether an id is mapped, so returning a copy would break that test, and a temporary
// argument would leave a dangling reference.
const std::string& split_id_lookup(const std::vector<std::pair<std::string, std::string>>& id_map,
                                   const std::string& id) {
  for (const auto& [fresh, earlier] : id_map) {
    if (fresh == id) return earlier;
  }
  return id;
}

base::Result<void> bump_model_revision(store::OpenDocument& doc) { return store::bump_revision(doc); }

bool body_differs(const document::Document& before, const document::Document& after, std::string_view section) {
  const document::Node* a = before.node(section);
  const document::Node* b = after.node(section);
  // Missing from both models counts as no difference.
  if (a == nullptr || b == nullptr) return a != b;
  return !(a->body == b->body);
}

std::vector<nlohmann::json> merge_events(std::string_view section, const SplitRecord& record) {
  std::vector<nlohmann::json> out;
  out.reserve(record.entries.size());
  for (const SplitEntry& entry : record.entries) {
    out.push_back(journal::make_journal_event("merge", section, {{"from", entry.id}, {"at", entry.body_from}}));
  }
  return out;
}

// Walks both lists by index, up to the shorter one, so they must be in the same order. The answer
// decides which form the "split-by-edit" event takes.
bool has_foreign_marked_section(const std::vector<SplitSection>& sections, const std::vector<std::string>& new_ids,
                                const SplitRecord& record) {
  for (size_t k = 0; k < sections.size() && k < new_ids.size(); ++k) {
    if (sections[k].fresh) continue;
    const bool earlier = std::any_of(record.entries.begin(), record.entries.end(),
                                     [&](const SplitEntry& entry) { return entry.id == new_ids[k]; });
    if (!earlier) return true;
  }
  return false;
}

base::Result<ReconcileResult> reconcile_split_capture(store::OpenDocument& doc, std::string_view section,
                                                      std::string_view text, const SplitRecord& record) {
  const document::Document& open = doc.model;
  // Checks of the earlier split.
  if (record.unreadable) return base::fail(conflict("the region the capture made could not be read back as its text"));
  const std::vector<std::string> outline = open.subtree_ids(document::kRootId);
  // Looked up in the outline and not in the node map: a node that is still stored but no longer
  // listed by its parent counts as gone.
  auto parent_at = std::find(outline.begin(), outline.end(), record.parent);
  if (parent_at == outline.end()) return base::fail(conflict("the parent is gone"));
  const size_t k = record.entries.size();
  // The count is compared first because `std::equal` gets no end for the outline and would read
  // past it. If A, x, y, B end the outline and the split made x and y, three ids follow A, which
  // is enough for two, and x and y are compared in place.
  if (static_cast<size_t>(outline.end() - parent_at - 1) < k ||
      !std::equal(record.entries.begin(), record.entries.end(), parent_at + 1,
                  [](const SplitEntry& entry, const std::string& id) { return entry.id == id; })) {
    return base::fail(conflict("the sections the split made were moved or removed"));
  }
  for (const SplitEntry& entry : record.entries) {
    const document::Node* node = open.node(entry.id);
    if (node == nullptr || section_fingerprint(*node) != entry.fingerprint) {
      return base::fail(conflict(fmt::format("{} was changed after the split", entry.id)));
    }
  }
  std::string_view tail;
  {
    // Absorbed text sits at the end of the last section the split made, or of the parent if it
    // made none. It is found by its length from the end, then confirmed by its digest. A body
    // shorter than that length is refused before the subtraction could wrap around.
    const document::Node* last = open.node(k == 0 ? record.parent : record.entries.back().id);
    const std::string_view body = last == nullptr ? std::string_view() : last->body.view();
    const bool fits = last != nullptr && body.size() >= record.tail_length;
    const size_t start = fits ? body.size() - record.tail_length : 0;
    if (!fits || !starts_on_char_boundary(body, start) || base::sha256(body.substr(start)) != record.tail_digest) {
      return base::fail(
          conflict(fmt::format("the text of the absorbed sections {} was changed", join_ids(record.absorbed))));
    }
    // A view into the open model's body. It stays valid because that model is not replaced until
    // the installation, and the bytes are copied into the new body before then.
    tail = body.substr(start);
  }

  // Dissolving the earlier split.
  document::Document prior = open;
  // `prior` is left untouched to become the undo step, while this copy is taken apart.
  document::Document working = open;
  const CapturedHeadings headings = read_captured_body(section, text);
  const std::vector<CapturedHeadingLine>& lines = headings.lines;
  // The body as the load would write it: only its heading lines differ from the captured text.
  const std::string_view stored = headings.written ? std::string_view(*headings.written) : text;
  const std::vector<CapturedRegion> regions = regions_of_heading_lines(text, lines);
  // From last to first, each section hands its children to its own parent at its own place. With A
  // over x over y over s, and x and y made by the split, taking y leaves A, x, s and taking x
  // leaves A, s. The removed bodies are dropped, since the captured text replaces them and the
  // absorbed part is kept in `tail`.
  for (auto entry = record.entries.rbegin(); entry != record.entries.rend(); ++entry) {
    std::optional<document::Node> taken = working.nodes.take(entry->id);
    if (!taken) continue;
    const document::Node& removed = *taken;
    if (!removed.parent) continue;
    for (const document::NodeId& child : removed.children) {
      if (document::Node* lifted = working.node(child)) lifted->parent = removed.parent;
    }
    if (document::Node* parent = working.node(*removed.parent)) {
      splice_children(parent->children, removed.id, removed.children);
    }
  }
  // Without a line break here the first absorbed line would join the last captured one, and a
  // heading there would stop being a heading.
  const bool separate = !stored.empty() && !tail.empty() && !stored.ends_with('\n');
  std::string new_body;
  new_body.reserve(stored.size() + 1 + tail.size());
  new_body.append(stored);
  if (separate) new_body.push_back('\n');
  // Measured after the separator, so it is the tail's first byte: "代码" has 6 bytes, the separator
  // adds 1, and the offset is 7.
  const size_t tail_offset = new_body.size();
  new_body.append(tail);
  working.node(section)->body = base::SharedText(std::move(new_body));
  document::Document rebuilt =
      document::reparse_model(working, doc.root_title, document::CaptureHint{std::string(section), tail_offset}, {},
                              /*as_loaded=*/true);

  // Reading the new split.
  std::optional<SplitRegion> region = read_split_region(rebuilt, section, text, lines);
  if (!region) return base::fail(conflict("the rebuilt region does not read back as its text"));
  std::vector<std::pair<std::string, std::string>> id_map;
  {
    // Fresh sections take the earlier ids in order, passing over ids that a heading line in the
    // text already carries, so that no id is given twice. With earlier x, y, z and new sections f,
    // y, g, where f and g are fresh, f becomes x, y keeps its id and g becomes z. Surplus fresh
    // sections keep their fresh ids.
    auto earlier = record.entries.begin();
    for (const SplitSection& made : region->sections) {
      if (!made.fresh) continue;
      while (earlier != record.entries.end() && rebuilt.nodes.contains(earlier->id)) ++earlier;
      if (earlier == record.entries.end()) break;
      id_map.emplace_back(made.id, earlier->id);
      ++earlier;
    }
  }
  std::vector<std::string> new_ids;
  new_ids.reserve(region->sections.size());
  for (const SplitSection& made : region->sections) new_ids.push_back(split_id_lookup(id_map, made.id));

  // Mapping the ids: only the sections that name a mapped id change; the others stay shared.
  document::Document mapped = std::move(rebuilt);
  if (!id_map.empty()) {
    auto mapped_id = [&](const std::string& id) { return &split_id_lookup(id_map, id) != &id; };
    // Ids are collected first because taking nodes out would disturb the loop over the map. The
    // nodes then leave the map before they change, as they are stored under their id.
    std::vector<std::string> touched;
    for (const auto& [id, node] : mapped.nodes) {
      if (mapped_id(node.id) || (node.parent && mapped_id(*node.parent)) ||
          std::any_of(node.children.begin(), node.children.end(), mapped_id)) {
        touched.push_back(id);
      }
    }
    std::vector<document::Node> changed;
    changed.reserve(touched.size());
    for (const std::string& id : touched) changed.push_back(std::move(*mapped.nodes.take(id)));
    for (document::Node& moved : changed) {
      // A copy, since the lookup may return a reference to `moved.id`, which is assigned below.
      // The heading line is rewritten before that, while the fresh id is still known.
      const std::string target = split_id_lookup(id_map, moved.id);
      if (target != moved.id) {
        moved.heading_line = base::SharedText(remark_heading_line(moved.heading_line.view(), moved.id, target));
        moved.id = target;
      }
      if (moved.parent) moved.parent = split_id_lookup(id_map, *moved.parent);
      for (document::NodeId& child : moved.children) child = split_id_lookup(id_map, child);
      document::insert_node(mapped, std::move(moved));
    }
  }
  document::apply_load_repairs(mapped);
  // Runs after the load repairs, so that it judges the model as it will be installed.
  if (auto failed = check_mapped_model(mapped)) return base::fail(conflict(*failed));

  // Installing.
  if (auto cycle = document::find_embed_cycle(mapped)) return base::fail(document::embed_cycle_error(*cycle));
  // Has to stay behind the checks above: a refusal after it would leave the revision raised.
  if (auto bumped = bump_model_revision(doc); !bumped) return std::unexpected(std::move(bumped.error()));
  doc.model = std::move(mapped);
  doc.dirty = true;
  // Happens before the new undo step is pushed, so that step is not among those discarded.
  if (body_differs(prior, doc.model, section)) discard_history_touching(doc, section);

  std::vector<nlohmann::json> events = merge_events(section, record);
  if (!new_ids.empty()) {
    // With a foreign id among the sections no regions are passed on, and the event then lists
    // plain ids instead of entries with details.
    const bool foreign = has_foreign_marked_section(region->sections, new_ids, record);
    events.push_back(journal::make_journal_event(
        "split-by-edit", section,
        {{"new",
          split_event_entries(doc.model, section, new_ids, foreign ? std::vector<CapturedRegion>{} : regions)}}));
  }
  // The result is not looked at: the model is already installed, and a failed journal write does
  // not undo the capture.
  journal::append_journal_best_effort(doc.source_path, events);
  store::push_undo_step(doc, std::move(prior));
  return ReconcileResult{std::move(new_ids), store::build_document_snapshot(doc)};
}

}  // namespace scrivlane::mutation
