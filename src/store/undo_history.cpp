#include "store/undo_history.h"

#include "store/doc_state.h"

namespace scrivlane::store {

std::optional<UndoEntry> push_undo_step(OpenDocument& doc, document::Document prior) {
  UndoEntry entry;
  const auto& now = doc.model.nodes;
  for (const auto& [id, node] : prior.nodes) {
    auto it = now.find(id);
    if (it != now.end() && it->second.body != node.body) entry.body_changed_ids.push_back(id);
  }
  entry.touched_ids = entry.body_changed_ids;
  for (const auto& [id, node] : prior.nodes) {
    if (!now.contains(id)) entry.touched_ids.push_back(id);
  }
  for (const auto& [id, node] : now) {
    if (!prior.nodes.contains(id)) entry.touched_ids.push_back(id);
  }
  entry.prior_model = std::move(prior);
  doc.undo.push_back(std::move(entry));
  std::optional<UndoEntry> dropped;
  if (doc.undo.size() > kUndoLimit) {
    dropped = std::move(doc.undo.front());
    doc.undo.pop_front();
  }
  doc.redo.clear();
  return dropped;
}

void roll_back_step(OpenDocument& doc, std::optional<UndoEntry> dropped, StepRollback saved) {
  if (!doc.undo.empty()) {
    doc.model = std::move(doc.undo.back().prior_model);
    doc.undo.pop_back();
  }
  if (dropped) doc.undo.push_front(std::move(*dropped));
  doc.redo = std::move(saved.redo);
  doc.revision = saved.revision;
  doc.dirty = saved.dirty;
}

}  // namespace scrivlane::store
