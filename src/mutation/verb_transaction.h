// The verb transaction: the one routine through which a structural verb changes the open
// document.
//
// It checks what only the store can check (an open slot, deletion only inside the graveyard, no
// embed cycle, the revision bound), installs the verb's model, raises the revision, marks the
// document dirty, pushes the prior model on the undo history and journals the change. It never
// writes the document file and sends no event: the reply carries the new snapshot.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/error.h"
#include "base/id_source.h"
#include "base/json_reader.h"
#include "document/model.h"
#include "document/verb.h"
#include "engines/discuss_state.h"
#include "mutation/focus_reply.h"
#include "store/doc_state.h"

namespace scrivlane::mutation {

// The payload of v2_document_mutation_apply_verb.
struct ApplyVerbPayload {
  uint64_t session = 0;
  document::Verb verb;
};

// {session, verb} (exactly these members) or [session, verb] ("struct ApplyVerbPayload with 2
// elements"); the session by ipc::read_session_field, the verb by document::Verb::deserialize.
base::Result<ApplyVerbPayload> read_apply_verb_payload(const base::Json& value);

// What a merge takes in, found before the verb runs.
struct MergeContext {
  std::string absorbed;       // the verb node's next sibling
  std::string host;           // the verb node's last descendant (the node itself without children)
  std::string absorbed_body;  // the absorbed body before the merge (empty when the node is missing)
  size_t host_length = 0;     // the host body's length before the merge, in UTF-16 code units
};

// The merge context of merging `node` in `doc`: none when the node has no parent or no next
// sibling (the verb then refuses the merge).
std::optional<MergeContext> merge_context(const document::Document& doc, std::string_view node);

// Where a merge's absorbed text lies in the host's new body, in UTF-16 code units: the new
// body's length for an empty absorbed body; otherwise the last occurrence of the absorbed body,
// none when there is none or it starts before the host's old length.
std::optional<size_t> merge_offset(std::string_view new_host_body, const MergeContext& context);

// Applies `verb` to the open document of `slot`, whose `DocState` lock the caller holds from
// before the call to after the reply is written. In order:
//   - a slot that is not open: "rv:transition-in-progress";
//   - a delete outside the graveyard (none, the graveyard itself, or a node not below it):
//     "rv:purge-outside-graveyard";
//   - the verb's own refusal (document::apply_verb), the model unchanged;
//   - an embed cycle in the new model: "rv:embed-cycle {titles joined by " → "}";
//   - the revision at 2^53-1: "model revision exhausted";
// each leaving model, revision, dirty and histories as they were. Then: revision + 1, dirty, one
// undo step (the redo history emptied, an entry beyond the bound dropped), and the journal lines
// "verb" {node, verb: tag} and, for a merge whose absorbed text is found in the host's new body,
// "merge" {node: host, from: absorbed, at}, each appended alone and best effort (a failed append
// leaves its text as the last journal error). When a merge took its absorbed section away, the
// materials and discussions anchored to it follow to the verb's node (merge_follow.h); when any
// moved, the new undo entry keeps what moved and the line "material-follow-merge" {node:
// survivor, from: absorbed, moved: their number} follows. Answers the focus the verb chose and a
// snapshot of the document after the change. Fresh ids come from `ids`.
base::Result<FocusReply> apply_verb_transaction(store::DocumentSlot& slot, engines::DiscussState& discussions,
                                                document::Verb verb, const base::IdSource& ids = {});

}  // namespace scrivlane::mutation
