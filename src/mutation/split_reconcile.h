// Reconciling a capture with the split an earlier capture of the same section made.
//
// The editor keeps the heading lines that split its section and names the split capture in the
// `extends` of its later captures. Such a text is taken as a new version of the whole region the
// split made: the split's sections are dissolved back into the section, the text is put in and
// split again, and the sections of the new split take the ids of the earlier one, in order. A
// heading line the writer deleted merges its section back; one the writer added makes a section
// with a fresh id. Before anything changes, the region must still be as the split left it.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "document/model.h"
#include "mutation/split_record.h"
#include "store/doc_state.h"
#include "store/snapshot.h"

namespace scrivlane::mutation {

struct ReconcileResult {
  // All sections of the new split, earlier ids kept, in outline order.
  std::vector<std::string> new_ids;
  store::DocumentSnapshot snapshot;
};

// Reconciles `text`, captured into `section` of the open document `doc` (its DocState lock held),
// with `record`. Refusals leave the document, its revision, dirty flag and histories unchanged:
// "rv:split-conflict {reason}" when the region changed since the split or the rebuilt model does
// not check out, "rv:embed-cycle {path}", "model revision exhausted". On success the document holds
// the rebuilt model, one revision further (even for the same text), dirty, with one more undo step,
// and the journal one "merge" line per earlier section then a "split-by-edit" line (best effort,
// in one append).
base::Result<ReconcileResult> reconcile_split_capture(store::OpenDocument& doc, std::string_view section,
                                                      std::string_view text, const SplitRecord& record);

// Replaces `removed` in `children` by `lifted`, at its place.
void splice_children(std::vector<document::NodeId>& children, std::string_view removed,
                     const std::vector<document::NodeId>& lifted);

// `id` through the (fresh id, earlier id) pairs, or itself.
const std::string& split_id_lookup(const std::vector<std::pair<std::string, std::string>>& id_map,
                                   const std::string& id);

// Raises the revision by one, or "model revision exhausted".
base::Result<void> bump_model_revision(store::OpenDocument& doc);

// True when `section`'s body differs between the two models or it is in only one of them.
bool body_differs(const document::Document& before, const document::Document& after, std::string_view section);

// One "merge" event {node: section, from: entry id, at: entry bodyFrom} per entry, in order.
std::vector<nlohmann::json> merge_events(std::string_view section, const SplitRecord& record);

// True when a section of the new split that kept the id of its own heading line (not fresh) has,
// at its place in `new_ids`, an id the earlier split did not make.
bool has_foreign_marked_section(const std::vector<SplitSection>& sections, const std::vector<std::string>& new_ids,
                                const SplitRecord& record);

}  // namespace scrivlane::mutation
