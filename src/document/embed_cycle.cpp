#include "document/embed_cycle.h"

#include <string_view>
#include <unordered_map>
#include <utility>

#include "document/links.h"

namespace scrivlane::document {

std::optional<std::vector<std::string>> find_embed_cycle(const Document& doc) {
  const std::vector<Edge> edges = collect_edges(doc);

  // Embed graph over existing targets; sources in the order of their first edge, so the search
  // (and the cycle it reports) is the same on every run.
  std::unordered_map<std::string_view, std::vector<std::string_view>> graph;
  std::vector<std::string_view> sources;
  for (const Edge& edge : edges) {
    if (edge.kind != EdgeKind::embed || edge.dangling) continue;
    auto [it, inserted] = graph.try_emplace(edge.from);
    if (inserted) sources.push_back(edge.from);
    it->second.push_back(edge.to);
  }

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

base::Error embed_cycle_error(std::span<const std::string> path) {
  std::string detail;
  for (size_t i = 0; i < path.size(); ++i) {
    if (i > 0) detail += " → ";
    detail += path[i];
  }
  return base::Error::rv("embed-cycle", detail);
}

}  // namespace scrivlane::document
