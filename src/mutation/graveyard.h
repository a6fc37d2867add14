// Moving a section, with everything below it, under the document's graveyard "坟场", which is
// created first when the document has none. The only step that precedes a deletion (the delete
// verb works only inside the graveyard).
#pragma once

#include <cstdint>
#include <string>

#include "base/error.h"
#include "base/id_source.h"
#include "base/json_reader.h"
#include "mutation/focus_reply.h"
#include "store/doc_state.h"

namespace scrivlane::mutation {

// The payload of v2_document_mutation_move_to_graveyard.
struct MoveToGraveyardPayload {
  uint64_t session = 0;
  std::string node;  // the section to move

  // {session, node} (exactly these members) or [session, node] ("struct MoveToGraveyardPayload
  // with 2 elements"); the session by ipc::read_session_field, the node a JSON string.
  static base::Result<MoveToGraveyardPayload> deserialize(const base::Json& value);
};

// Moves `node` of the open document `doc` under the graveyard; the caller holds `DocState`. In
// order: "rv:root-fixed" for "root"; "rv:role-node-fixed" for the inbox or the graveyard; the
// failure of making the graveyard; "rv:already-in-graveyard" for the graveyard's subtree; the move
// verb's refusal (an unknown node: "rv:unknown-node"); "model revision exhausted". Every failure
// leaves the model (no graveyard made), revision, dirty and histories as they were, and journals
// nothing. On success: revision + 1, dirty, one undo step holding the model from before the
// command (graveyard included), and the journal line "verb" {node, verb "graveyard"} appended best
// effort. Answers the node as focus and the snapshot after the move. Fresh ids from `ids`.
base::Result<FocusReply> move_to_graveyard(store::OpenDocument& doc, std::string_view node,
                                           const base::IdSource& ids = {});

}  // namespace scrivlane::mutation
