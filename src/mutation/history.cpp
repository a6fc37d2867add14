#include "mutation/history.h"

#include <algorithm>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "document/model_check.h"
#include "document/reparse.h"
#include "ipc/session_field.h"
#include "mutation/journal_line.h"
#include "mutation/merge_follow.h"
#include "store/undo_history.h"

namespace scrivlane::mutation {

namespace {

enum class Direction { Undo, Redo };

// The last section of `model`'s text (aside children after their ordinary siblings); the root
// when it has no children.
const document::Node* last_section_in_text(const document::Document& model) {
  const document::Node* last = model.node(document::kRootId);
  const document::Node* found = last;
  while (last != nullptr && !last->children.empty()) {
    const document::NodeId id =
        last->children.size() >= 2 ? order_aside_children(model, last->children).back() : last->children.back();
    last = model.node(id);
    if (last != nullptr) found = last;
  }
  return found;
}

// Takes the newest entry of the history the step reads and installs its model, with the current
// bodies carried over, when that model reads back as it is; hands the entry, now holding the
// replaced model, back. The stored model read back when it was installed; of its bodies only the
// carried ones are new where they stand, and a carried body that was the last of the current text
// may end inside an open block or without a line break. When one of them, standing before another
// section, does, the model is read again through its text: a read that would hide or move a
// section refuses the step ("rv:verb-invariant" naming the open block and the hidden section) and
// leaves the entry in its history as it was; otherwise the re-read model is installed.
base::Result<store::UndoEntry> take_step(store::OpenDocument& doc, Direction direction) {
  store::UndoEntry& newest = direction == Direction::Undo ? doc.undo.back() : doc.redo.back();
  document::Document& restored = newest.prior_model;
  std::vector<std::pair<std::string, base::SharedText>> replaced =
      carry_current_bodies(restored, doc.model, newest.body_changed_ids);
  const document::Node* last = last_section_in_text(restored);
  const bool safe = std::all_of(replaced.begin(), replaced.end(), [&](const auto& carried) {
    const document::Node* node = std::as_const(restored).node(carried.first);
    return node == nullptr || node == last || document::body_closes_its_blocks(node->body.view());
  });
  if (!safe) {
    document::Document reread = document::reparse_model(restored, doc.root_title);
    auto kept = document::check_model_invariants(restored, reread, direction == Direction::Undo ? "undo" : "redo");
    if (!kept) {
      for (auto& [id, body] : replaced) restored.node(id)->body = std::move(body);
      return std::unexpected(std::move(kept.error()));
    }
    document::apply_load_repairs(reread);
    restored = std::move(reread);
  }
  store::UndoEntry entry;
  if (direction == Direction::Undo) {
    entry = std::move(doc.undo.back());
    doc.undo.pop_back();
  } else {
    entry = std::move(doc.redo.back());
    doc.redo.pop_back();
  }
  std::swap(doc.model, entry.prior_model);
  return entry;
}

base::Result<store::DocumentSnapshot> history_step(store::OpenDocument& doc, engines::DiscussState& discussions,
                                                   Direction direction) {
  const bool undo = direction == Direction::Undo;
  if (undo ? doc.undo.empty() : doc.redo.empty()) {
    return base::fail_rv(undo ? "nothing-to-undo" : "nothing-to-redo");
  }
  if (doc.revision >= base::kMaxSafeInteger) return base::fail(std::string(store::kRevisionExhausted));
  auto taken = take_step(doc, direction);
  if (!taken) return std::unexpected(std::move(taken.error()));
  store::UndoEntry entry = std::move(*taken);
  if (auto bumped = store::bump_revision(doc); !bumped) return std::unexpected(std::move(bumped.error()));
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

std::vector<std::pair<std::string, base::SharedText>> carry_current_bodies(document::Document& restored,
                                                                           const document::Document& current,
                                                                           std::span<const std::string> changed_ids) {
  const std::unordered_set<std::string_view> changed(changed_ids.begin(), changed_ids.end());
  std::vector<std::pair<std::string_view, const document::Node*>> carried;
  for (const auto& [id, node] : restored.nodes) {
    if (changed.contains(id)) continue;
    const document::Node* now = current.node(id);
    if (now != nullptr && !node.body.same_buffer(now->body)) carried.emplace_back(id, now);
  }
  // Written after the walk: a write may copy the node out of the table the walk reads.
  std::vector<std::pair<std::string, base::SharedText>> replaced;
  replaced.reserve(carried.size());
  for (const auto& [id, now] : carried) {
    document::Node& node = *restored.node(id);
    replaced.emplace_back(std::string(id), std::exchange(node.body, now->body));
  }
  return replaced;
}

base::Result<store::DocumentSnapshot> undo_step(store::OpenDocument& doc, engines::DiscussState& discussions) {
  return history_step(doc, discussions, Direction::Undo);
}

base::Result<store::DocumentSnapshot> redo_step(store::OpenDocument& doc, engines::DiscussState& discussions) {
  return history_step(doc, discussions, Direction::Redo);
}

}  // namespace scrivlane::mutation
