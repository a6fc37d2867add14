/*
 * Moves materials and discussions to another section by rewriting their anchor and anchor title. A
 * merge searches by the old anchor and answers the ids it moved; these are kept in the undo entry,
 * and a history step later works from those ids and does not search again. Discussions go in two
 * passes, the running ones through their live record and the rest through their files, with a set
 * of ids that keeps the second pass off what the first has handled.
 */
#include "mutation/merge_follow.h"

#include <algorithm>
#include <mutex>
#include <set>
#include <utility>

#include "base/time.h"
#include "discussions/discussion_scan.h"
#include "discussions/discussion_store.h"
#include "engines/discussion_persistence.h"
#include "materials/material_store.h"

namespace scrivlane::mutation {

namespace {

using EngineList = std::vector<std::pair<std::string, std::shared_ptr<engines::EngineProcess>>>;

// The running engines, copied under the registry lock; none when it is poisoned.
EngineList running_engines(engines::DiscussState& state) {
  auto entries = state.registry.entries();
  if (!entries) return {};
  return std::move(*entries);
}

// Moves one material under its file lock; false when it was not moved. With `only_from` set, a
// record no longer anchored there is left alone.
bool move_material(const std::string& folder, const std::string& id, std::optional<std::string_view> only_from,
                   std::string_view anchor, std::string_view anchor_title) {
  auto mutex = materials::material_file_lock(folder, id);
  std::lock_guard lock(*mutex);
  // Read again under the lock, because the listing that found the id was made without it. If the
  // record was anchored to C meanwhile, a merge of B finds C here and leaves it alone.
  auto record = materials::read_material_file(folder, id);
  if (!record) return false;
  if (only_from && record->anchor != *only_from) return false;
  record->anchor = anchor;
  record->anchor_title = anchor_title;
  record->updated_at = base::now_utc_timestamp();
  return materials::write_material_file(folder, *record).has_value();
}

}  // namespace

std::vector<std::string> materials_follow_merge(std::string_view document_path, std::string_view absorbed,
                                                std::string_view survivor, std::string_view survivor_title) {
  std::vector<std::string> moved;
  auto folder = materials::materials_dir(document_path);
  if (!folder) return moved;
  std::vector<std::string> anchored;
  for (auto& record : materials::list_material_files(*folder)) {
    if (record.anchor == absorbed) anchored.push_back(std::move(record.id));
  }
  // Ids are gathered first and moved afterwards, so the listing is finished before a file lock is
  // taken or a file rewritten.
  for (auto& id : anchored) {
    if (move_material(*folder, id, absorbed, survivor, survivor_title)) moved.push_back(std::move(id));
  }
  return moved;
}

bool relink_live_discussion(engines::LiveDiscussion& live, std::string_view anchor, std::string_view anchor_title) {
  std::string old_anchor, old_title;
  {
    // This block ends the record lock before the persist, which takes it again. The old values are
    // exchanged out under the same lock, so they are the pair that the new ones replaced.
    auto record = live.record.lock();
    if (record.was_poisoned()) return false;
    old_anchor = std::exchange(record->anchor, std::string(anchor));
    old_title = std::exchange(record->anchor_title, std::string(anchor_title));
  }
  if (engines::persist_discussion(live)) return true;
  // The save failed, so memory goes back to the old anchor and agrees with the file again.
  auto record = live.record.lock();
  if (!record.was_poisoned()) {
    record->anchor = std::move(old_anchor);
    record->anchor_title = std::move(old_title);
  }
  return false;
}

std::vector<std::string> discussions_follow_merge(engines::DiscussState& state, std::string_view document_path,
                                                  std::string_view absorbed, std::string_view survivor,
                                                  std::string_view survivor_title) {
  std::vector<std::string> moved;
  std::set<std::string, std::less<>> live_matches;
  for (const auto& [id, engine] : running_engines(state)) {
    auto process = engine->process_lock.lock();
    if (process.was_poisoned()) continue;
    bool matches = false;
    {
      // The record lock is held for the comparison alone, since relink_live_discussion takes it
      // itself. The process lock stays held through the relink.
      auto record = engine->discussion->record.lock();
      matches = !record.was_poisoned() && record->anchor == absorbed;
    }
    if (!matches) continue;
    // Entered before the relink and whatever its outcome. Otherwise a discussion whose save failed
    // would be picked up from disk below, and its file would name the survivor while memory names
    // the absorbed section.
    live_matches.insert(id);
    if (relink_live_discussion(*engine->discussion, survivor, survivor_title)) moved.push_back(id);
  }

  discussions::DiscussionScanFilter filter;
  filter.anchor = absorbed;
  for (auto& record : discussions::load_discussion_files(document_path, filter)) {
    if (live_matches.contains(record.id)) continue;
    // Copied because the record is moved into the call below, before the id is needed for the
    // answer.
    std::string id = record.id;
    if (discussions::rewrite_discussion_anchor(document_path, std::move(record), survivor, survivor_title)) {
      moved.push_back(std::move(id));
    }
  }
  return moved;
}

void attach_merge_follow(store::OpenDocument& doc, store::MergeFollow follow) {
  if (doc.undo.empty()) return;
  doc.undo.back().follow = std::move(follow);
}

void follow_history_step(const store::OpenDocument& doc, engines::DiscussState& state, const store::MergeFollow& follow,
                         std::string_view target) {
  // Looked up in the model as it stands now, so the step must have installed its model before this
  // call; an earlier call would miss a section that the undo brings back.
  const document::Node* node = doc.model.node(target);
  const std::string title = node ? node->title : std::string();

  if (auto folder = materials::materials_dir(doc.source_path)) {
    // No expected anchor is passed, so a material moved elsewhere since the merge comes along too.
    // The result is dropped.
    for (const std::string& id : follow.material_ids) move_material(*folder, id, std::nullopt, target, title);
  }

  std::set<std::string, std::less<>> live;
  // Without discussion ids, neither the registry nor the discussion files are visited.
  if (!follow.discussion_ids.empty()) {
    EngineList engines = running_engines(state);
    for (const std::string& id : follow.discussion_ids) {
      auto it = std::find_if(engines.begin(), engines.end(), [&](const auto& e) { return e.first == id; });
      // Not running, so the id stays out of `live` and is left to the pass over the files.
      if (it == engines.end()) continue;
      auto process = it->second->process_lock.lock();
      if (process.was_poisoned()) continue;
      live.insert(id);
      relink_live_discussion(*it->second->discussion, target, title);
    }

    discussions::DiscussionScanFilter filter;
    // The filter views the ids of `follow` without owning them, so `follow` must outlive the scan.
    filter.ids = std::span<const std::string>(follow.discussion_ids);
    for (auto& record : discussions::load_discussion_files(doc.source_path, filter)) {
      if (live.contains(record.id)) continue;
      (void)discussions::rewrite_discussion_anchor(doc.source_path, std::move(record), target, title);
    }
  }
}

}  // namespace scrivlane::mutation
