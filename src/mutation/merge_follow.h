// Records anchored to a section follow it when a merge takes the section into its neighbour, and
// come back with it on undo (forward again on redo).
//
// Materials and discussions are anchored to one section by its id and keep its title as their
// anchor title. When a merge absorbs a section, the records anchored to it are moved to the
// surviving section and the merge's undo entry remembers which moved (store::MergeFollow); an
// undo moves those back to the restored section, a redo forward again. Every move rewrites the
// record's file in the document's sidecar folder.
//
// All of it is best effort: a record that cannot be read or written (a file that is not a
// regular file, a link, unreadable, unparsable), a poisoned lock or a failed persist leaves that
// record where it was (a running discussion gets its old anchor back in memory), leaves it out
// of the follow record, and is not reported. Nothing here fails the edit.
//
// Callers hold the DocState lock. Inside it these take, in turn, one material file lock at a
// time, or the engine registry lock (released before any engine is visited), then one engine's
// process lock at a time with its live record's lock inside it (released before the record is
// persisted, which takes the discussion's io lock and then its record lock again).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "engines/discuss_state.h"
#include "engines/live_discussion.h"
#include "store/doc_state.h"
#include "store/undo_history.h"

namespace scrivlane::mutation {

// Moves the materials of the document at `document_path` anchored to `absorbed` to `survivor`
// with `survivor_title` (updated_at set to now). Answers the ids moved, in listing order: a
// record whose anchor changed before its lock was taken, that cannot be read or cannot be written
// is not among them. A document without a sidecar folder, or without materials, moves nothing.
std::vector<std::string> materials_follow_merge(std::string_view document_path, std::string_view absorbed,
                                                std::string_view survivor, std::string_view survivor_title);

// Moves the discussions anchored to `absorbed`: first the running ones found in the engine
// registry (their live records, persisted), then the records only on disk (through
// rewrite_discussion_anchor), skipping every id found running. Answers the ids moved, running
// ones first. Records on disk anchored elsewhere are passed over after a glance at their first
// bytes.
std::vector<std::string> discussions_follow_merge(engines::DiscussState& state, std::string_view document_path,
                                                  std::string_view absorbed, std::string_view survivor,
                                                  std::string_view survivor_title);

// Stores `follow` in the newest undo entry of `doc`, replacing one already there; with an empty
// undo history it is dropped. The caller attaches a follow only when something moved (a merge
// that moved nothing records no follow and journals no follow line).
void attach_merge_follow(store::OpenDocument& doc, store::MergeFollow follow);

// After an undo or redo installed its model in `doc`: moves every material and discussion of
// `follow` to `target` (the absorbed id on undo, the survivor on redo) with the target's title in
// the open model (empty when it has no such section). Materials move whatever their present
// anchor; running discussions are relinked in memory, the others rewritten on disk. Nothing is
// journaled.
void follow_history_step(const store::OpenDocument& doc, engines::DiscussState& state, const store::MergeFollow& follow,
                         std::string_view target);

// Gives a running discussion's live record the new anchor and title and persists it. False
// (nothing changed) when its record lock is poisoned; false with the old anchor and title put
// back (unless the lock was poisoned meanwhile) when the persist fails.
bool relink_live_discussion(engines::LiveDiscussion& live, std::string_view anchor, std::string_view anchor_title);

}  // namespace scrivlane::mutation
