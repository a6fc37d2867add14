#include "store/undo_history.h"

#include "store/doc_state.h"

namespace scrivlane::store {

std::optional<UndoEntry> push_undo_step(OpenDocument& doc, document::Document prior) {
  UndoEntry entry;
  // Nodes the step left alone are shared by the two models and cost a comparison of pointers.
  std::vector<std::string> removed;
  std::vector<std::string> added;
  prior.nodes.for_each_unshared(doc.model.nodes,
                                [&](std::string_view id, const document::Node* before, const document::Node* now) {
                                  if (before == nullptr) {
                                    added.emplace_back(id);
                                  } else if (now == nullptr) {
                                    removed.emplace_back(id);
                                  } else if (now->body != before->body) {
                                    entry.body_changed_ids.emplace_back(id);
                                  }
                                });
  entry.touched_ids.reserve(entry.body_changed_ids.size() + removed.size() + added.size());
  entry.touched_ids = entry.body_changed_ids;
  entry.touched_ids.insert(entry.touched_ids.end(), removed.begin(), removed.end());
  entry.touched_ids.insert(entry.touched_ids.end(), added.begin(), added.end());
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
