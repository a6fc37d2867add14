#include "mutation/history.h"

#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "ipc/session_field.h"
#include "mutation/journal_line.h"
#include "mutation/merge_follow.h"
#include "store/undo_history.h"

namespace scrivlane::mutation {

namespace {

enum class Direction { Undo, Redo };

// Takes the newest entry of the history the step reads, installs its model and hands the entry,
// now holding the replaced model, back.
store::UndoEntry take_step(store::OpenDocument& doc, Direction direction) {
  store::UndoEntry entry;
  if (direction == Direction::Undo) {
    entry = std::move(doc.undo.back());
    doc.undo.pop_back();
  } else {
    entry = std::move(doc.redo.back());
    doc.redo.pop_back();
  }
  carry_current_bodies(entry.prior_model, doc.model, entry.body_changed_ids);
  std::swap(doc.model, entry.prior_model);
  return entry;
}

base::Result<store::DocumentSnapshot> history_step(store::OpenDocument& doc, engines::DiscussState& discussions,
                                                   Direction direction) {
  const bool undo = direction == Direction::Undo;
  if (undo ? doc.undo.empty() : doc.redo.empty()) {
    return base::fail_rv(undo ? "nothing-to-undo" : "nothing-to-redo");
  }
  if (auto bumped = store::bump_revision(doc); !bumped) return std::unexpected(std::move(bumped.error()));
  store::UndoEntry entry = take_step(doc, direction);
  if (entry.follow)
    follow_history_step(doc, discussions, *entry.follow, undo ? entry.follow->absorbed : entry.follow->survivor);
  if (undo) {
    doc.redo.push_back(std::move(entry));
  } else {
    doc.undo.push_back(std::move(entry));
  }
  doc.dirty = true;
  append_journal_line(doc.source_path, undo ? "structural-undo" : "structural-redo", document::kRootId);
  return store::build_document_snapshot(doc);
}

}  // namespace

base::Result<HistoryPayload> read_history_payload(const base::Json& value) {
  static const auto record = base::JsonRecord<HistoryPayload>::structure(
      "HistoryPayload", {base::json_member("session", &HistoryPayload::session, ipc::read_session_field)});
  return record.read(value);
}

void carry_current_bodies(document::Document& restored, const document::Document& current,
                          std::span<const std::string> changed_ids) {
  const std::unordered_set<std::string_view> changed(changed_ids.begin(), changed_ids.end());
  std::vector<std::pair<std::string_view, const document::Node*>> carried;
  for (const auto& [id, node] : restored.nodes) {
    if (changed.contains(id)) continue;
    const document::Node* now = current.node(id);
    if (now != nullptr && !node.body.same_buffer(now->body)) carried.emplace_back(id, now);
  }
  // Written after the walk: a write may copy the node out of the table the walk reads.
  for (const auto& [id, now] : carried) restored.node(id)->body = now->body;
}

base::Result<store::DocumentSnapshot> undo_step(store::OpenDocument& doc, engines::DiscussState& discussions) {
  return history_step(doc, discussions, Direction::Undo);
}

base::Result<store::DocumentSnapshot> redo_step(store::OpenDocument& doc, engines::DiscussState& discussions) {
  return history_step(doc, discussions, Direction::Redo);
}

}  // namespace scrivlane::mutation
