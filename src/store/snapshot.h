// The page's whole picture of the open document.
//
// A DocumentSnapshot is built under the DocState lock from the open record and is immutable
// afterwards; the pending slot of the delivery state and every emission share one instance.
// Snapshots are ordered by (epoch, rev): the greater epoch is newer, and within one epoch the
// greater rev.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_writer.h"
#include "document/links.h"
#include "document/model.h"
#include "store/doc_state.h"

namespace scrivlane::store {

// The words the page reads for a node's role ("inbox", "grave"), render mode ("heading", "flat",
// "silent") and status ("done", "fix").
std::string_view role_word(document::NodeRole role);
std::string_view render_word(document::RenderMode mode);
std::string_view status_word(document::NodeStatus status);

struct DocumentSnapshot {
  std::string path;          // the source path as opened (invalid UTF-8 replaced by U+FFFD)
  std::string document_ref;  // the canonical path
  std::string root_id = std::string(document::kRootId);
  DocumentSession epoch = 0;  // the record's session
  uint64_t rev = 0;           // the snapshot number
  bool dirty = false;
  std::vector<document::Node> nodes;  // outline order from the root, the root first
  std::vector<document::Edge> edges;

  // Writes the object {path, documentRef, rootId, epoch, rev, dirty, nodes, edges}, nodes as
  // {id, level, title, body, aside, role?, render (null when unset), rel?, epi?, status?,
  // children, parent?} and edges as {from, to, kind, rel?, dangling, targetAt}; "?" members only
  // when set. The heading lines are not part of it. Makes room in `w` for the whole object
  // first, so that the reply of a long manuscript is written into one buffer instead of being
  // copied as it grows.
  void serialize(base::JsonWriter& w) const;
  std::string to_json() const;

  // True when this snapshot is newer than `other`: a greater epoch, or the same epoch and a
  // greater rev.
  bool newer_than(const DocumentSnapshot& other) const {
    return epoch != other.epoch ? epoch > other.epoch : rev > other.rev;
  }
};

// A snapshot of `doc` numbered with the next snapshot number. Never fails. Needs: the caller
// holds DocState.
DocumentSnapshot build_document_snapshot(const OpenDocument& doc);

// The next value of the process-wide snapshot counter, which every built snapshot takes: 1 first,
// then one more each time, stopping at 2^53-1 (later snapshots carry 2^53-1 again). Atomic.
uint64_t next_snapshot_rev();

// Tests only: the next snapshot number will be `last` + 1 (capped as above).
void set_snapshot_rev_for_testing(uint64_t last);

}  // namespace scrivlane::store
