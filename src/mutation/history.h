// Undo and redo: stepping the open document back and forth through its structural history.
//
// A step restores the structure recorded on the other side of it but keeps, for every section
// that still exists and whose body the step itself did not change, the text the writer typed
// since. The two histories together never hold more than the undo bound: undo moves an entry to
// the redo history and redo moves it back, neither trimming anything.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/json_reader.h"
#include "document/model.h"
#include "engines/discuss_state.h"
#include "store/doc_state.h"
#include "store/snapshot.h"

namespace scrivlane::mutation {

// The payload of v2_document_mutation_undo and v2_document_mutation_redo.
struct HistoryPayload {
  uint64_t session = 0;
};

// {session} (exactly that member) or [session] ("struct HistoryPayload with 1 element").
base::Result<HistoryPayload> read_history_payload(const base::Json& value);

// For every section of `restored` whose id is not in `changed_ids` and that also exists in
// `current`, takes the body `current` has; nothing else of `restored` changes. Answers the bodies
// it replaced (the section's id and the body `restored` held), so that a caller can put them back.
std::vector<std::pair<std::string, base::SharedText>> carry_current_bodies(document::Document& restored,
                                                                           const document::Document& current,
                                                                           std::span<const std::string> changed_ids);

// One step back (undo) or forward (redo) of `doc`, whose `DocState` lock the caller holds. Fails
// with "rv:nothing-to-undo" / "rv:nothing-to-redo" for an empty history and "model revision
// exhausted" at 2^53-1, changing nothing. Otherwise: revision + 1; the newest entry's prior
// model, with the current bodies carried over, becomes the model (read again through its text
// when a carried body would end inside an open block before another section: a read that would
// hide or move a section fails with "rv:verb-invariant" and changes nothing); the records of the entry's
// follow record move to its absorbed section (undo) or its survivor (redo), best effort
// (merge_follow.h); an entry with the same id lists and follow record and the replaced model
// moves onto the other history; dirty; the journal line "structural-undo" / "structural-redo"
// {node "root"} appended best effort. Answers the snapshot after the step.
base::Result<store::DocumentSnapshot> undo_step(store::OpenDocument& doc, engines::DiscussState& discussions);
base::Result<store::DocumentSnapshot> redo_step(store::OpenDocument& doc, engines::DiscussState& discussions);

}  // namespace scrivlane::mutation
