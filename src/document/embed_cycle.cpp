#include "document/embed_cycle.h"

#include <string_view>
#include <unordered_map>
#include <utility>

#include "document/links.h"
#include "document/raw_block_scanner.h"

namespace scrivlane::document {

namespace {

struct EmbedGraph {
  // Embeds of existing targets by source; targets point into the document's ids.
  std::unordered_map<std::string_view, std::vector<std::string_view>> embeds;
  // Sources in the order of their first embed.
  std::vector<std::string_view> sources;
};

// The embeds of one section that are not dangling, in line order, then link order, added to
// `graph`. A body without "![" holds no embed (blanking code spans only writes blanks), so it is
// not read line by line.
void add_section_embeds(const Document& doc, const Node* node, EmbedGraph& graph) {
  const std::string_view body = node->body.view();
  if (body.find("![") == std::string_view::npos) return;
  RawBlockScanner scanner(false);
  size_t pos = 0;
  while (pos < body.size()) {
    const size_t nl = body.find('\n', pos);
    size_t end = nl == std::string_view::npos ? body.size() : nl;
    const size_t next = nl == std::string_view::npos ? body.size() : nl + 1;
    if (nl != std::string_view::npos && end > pos && body[end - 1] == '\r') --end;
    const std::string_view content = body.substr(pos, end - pos);
    pos = next;
    if (scanner.scan_line(content)) continue;
    if (content.find("](rv://") == std::string_view::npos) continue;
    const std::vector<NodeLink> links =
        content.find('`') == std::string_view::npos ? extract_links(content) : extract_links(blank_code_spans(content));
    for (const NodeLink& link : links) {
      if (!link.embed) continue;
      auto target = doc.nodes.find(link.target);
      if (target == doc.nodes.end()) continue;
      auto [it, inserted] = graph.embeds.try_emplace(node->id);
      if (inserted) graph.sources.push_back(node->id);
      it->second.push_back(target->first);
    }
  }
}

// The embeds collect_edges reports that are not dangling, in its order (outline order, then line
// order, then link order), without the offsets and references it also computes; with
// `outline_order` false the sections are taken in the node map's order instead, which changes
// which cycle is met first but not whether there is one (the map holds every node the outline
// lists, so its edges include the outline's).
EmbedGraph embed_graph(const Document& doc, bool outline_order) {
  EmbedGraph graph;
  if (outline_order) {
    for (const Node* node : doc.outline_nodes(kRootId)) add_section_embeds(doc, node, graph);
  } else {
    for (const auto& [id, node] : doc.nodes) add_section_embeds(doc, &node, graph);
  }
  return graph;
}

}  // namespace

namespace {

std::optional<std::vector<std::string>> search_embed_cycle(const Document& doc, bool outline_order) {
  EmbedGraph embed = embed_graph(doc, outline_order);
  const auto& graph = embed.embeds;
  const auto& sources = embed.sources;

  enum class Colour { on_path, done };
  std::unordered_map<std::string_view, Colour> colour;
  struct Frame {
    std::string_view id;
    const std::vector<std::string_view>* embeds;  // null for a node that embeds nothing
    size_t next;
  };
  auto frame_for = [&](std::string_view id) {
    auto it = graph.find(id);
    return Frame{id, it == graph.end() ? nullptr : &it->second, 0};
  };
  auto title_of = [&](std::string_view id) {
    const Node* node = doc.node(id);
    return node == nullptr ? std::string(id) : node->title;
  };

  std::vector<Frame> stack;
  for (std::string_view source : sources) {
    if (colour.contains(source)) continue;
    colour.emplace(source, Colour::on_path);
    stack.push_back(frame_for(source));
    while (!stack.empty()) {
      Frame& top = stack.back();
      if (top.embeds == nullptr || top.next == top.embeds->size()) {
        colour[top.id] = Colour::done;
        stack.pop_back();
        continue;
      }
      std::string_view next = (*top.embeds)[top.next++];
      auto seen = colour.find(next);
      if (seen == colour.end()) {
        colour.emplace(next, Colour::on_path);
        stack.push_back(frame_for(next));
      } else if (seen->second == Colour::on_path) {
        size_t from = 0;
        while (stack[from].id != next) ++from;
        std::vector<std::string> path;
        path.reserve(stack.size() - from + 1);
        for (size_t i = from; i < stack.size(); ++i) path.push_back(title_of(stack[i].id));
        path.push_back(title_of(next));
        return path;
      }
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::vector<std::string>> find_embed_cycle(const Document& doc) {
  // Whether there is a cycle does not depend on the order of the search, so the usual answer (none)
  // is found without walking the outline. The cycle reported is the one the search in outline
  // order meets first (sources in the order of their first edge), the same on every run.
  if (!search_embed_cycle(doc, false)) return std::nullopt;
  return search_embed_cycle(doc, true);
}

base::Error embed_cycle_error(std::span<const std::string> path) {
  std::string detail;
  for (size_t i = 0; i < path.size(); ++i) {
    if (i > 0) detail += " → ";
    detail += path[i];
  }
  return base::Error::rv("embed-cycle", detail);
}

}  // namespace scrivlane::document
