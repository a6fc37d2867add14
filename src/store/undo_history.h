// The undo history of the open document: the undoable steps it keeps, oldest first, and the
// redo history that every new step clears.
//
// A step is pushed after its new model was installed in the record; the history keeps at most
// kUndoLimit steps, and the step that falls off the front is handed back, so that a caller who
// must roll the step back (a capture whose save failed) can restore the history exactly.
//
// Nothing here is thread-safe: callers hold the DocState lock (store/doc_state.h) while they push
// or roll back a step of the open record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "document/model.h"

namespace scrivlane::store {

struct OpenDocument;

// The undo history keeps at most this many steps; the oldest falls off the front.
inline constexpr size_t kUndoLimit = 100;

// What a merge moved with the absorbed section, so that undo and redo can move it back.
struct MergeFollow {
  std::string absorbed;                     // the section the merge absorbed
  std::string survivor;                     // the section that absorbed it (the merge target)
  std::vector<std::string> material_ids;    // materials moved, in listing order
  std::vector<std::string> discussion_ids;  // discussions moved: running ones first, then files

  friend bool operator==(const MergeFollow&, const MergeFollow&) = default;
};

// One undoable step. The id lists are sets (their order follows the node maps).
struct UndoEntry {
  // Nodes present before and after the step whose body text differs.
  std::vector<std::string> body_changed_ids;
  // The body-changed ids, then the ids the step removed, then the ids it added.
  std::vector<std::string> touched_ids;
  std::optional<MergeFollow> follow;
  // The whole model as it was before the step.
  document::Document prior_model;
};

// Records a step whose new model is already installed in `doc`: appends {body-changed ids,
// touched ids, no follow record, prior} to the undo history, clears the redo history, and hands
// back the entry that fell off the front when the history exceeded kUndoLimit (the caller drops
// it, or gives it to `roll_back_step`).
std::optional<UndoEntry> push_undo_step(OpenDocument& doc, document::Document prior);

// What a caller saves before a step it may have to roll back.
struct StepRollback {
  std::vector<UndoEntry> redo;
  uint64_t revision = 0;
  bool dirty = false;
};
// Undoes the step pushed last: its prior model becomes the model again, `dropped` (the entry that
// fell off the front, if any) returns to the front, and redo, revision and dirty are restored.
// Needs a non-empty undo history.
void roll_back_step(OpenDocument& doc, std::optional<UndoEntry> dropped, StepRollback saved);

}  // namespace scrivlane::store
