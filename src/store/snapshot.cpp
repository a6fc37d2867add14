/*
 * Copies an open document into a numbered snapshot and writes that copy as one JSON object.
 * build_document_snapshot takes the paths, flags, nodes and edges from the record and draws a
 * number from a counter shared by all documents. serialize then reads only the copy: it reserves
 * room from an estimate and hands the nodes and edges to their writers, which turn enums into
 * words.
 */
#include "store/snapshot.h"

#include "base/safe_counter.h"
#include "base/utf.h"

namespace scrivlane::store {

namespace {

base::SafeCounter g_snapshot_rev{"snapshot revision exhausted"};

void write_node(base::JsonWriter& w, const document::Node& node) {
  w.begin_object();
  w.key("id").string(node.id);
  w.key("level").uint(node.level);
  w.key("title").string(node.title);
  w.key("body").string(node.body.view());
  w.key("aside").boolean(node.aside);
  if (node.role) w.key("role").string(role_word(*node.role));
  w.key("render");
  // An unset render mode is written as null, while the other optional members are left out, so a
  // reader finds "render" on each node.
  if (node.render) {
    w.string(render_word(*node.render));
  } else {
    w.null();
  }
  if (node.rel) w.key("rel").string(*node.rel);
  if (node.epi) w.key("epi").string(*node.epi);
  if (node.status) w.key("status").string(status_word(*node.status));
  w.key("children").begin_array();
  for (const document::NodeId& child : node.children) w.string(child);
  w.end_array();
  if (node.parent) w.key("parent").string(*node.parent);
  w.end_object();
}

void write_edge(base::JsonWriter& w, const document::Edge& edge) {
  w.begin_object();
  w.key("from").string(edge.from);
  w.key("to").string(edge.to);
  w.key("kind").string(document::edge_kind_name(edge.kind));
  if (edge.rel) w.key("rel").string(*edge.rel);
  w.key("dangling").boolean(edge.dangling);
  w.key("targetAt").uint(edge.target_at);
  w.end_object();
}

}  // namespace

std::string_view role_word(document::NodeRole role) { return role == document::NodeRole::Inbox ? "inbox" : "grave"; }

std::string_view render_word(document::RenderMode mode) {
  switch (mode) {
    case document::RenderMode::Heading:
      return "heading";
    case document::RenderMode::Flat:
      return "flat";
    case document::RenderMode::Silent:
      return "silent";
  }
  // Reached only by a value outside the enumerators; it then reads as a heading.
  return "heading";
}

std::string_view status_word(document::NodeStatus status) {
  return status == document::NodeStatus::Done ? "done" : "fix";
}

namespace {

// About the bytes of the serialized snapshot, a little more than most: its texts, one escape in
// sixteen bytes, and the members around them.
size_t json_size_estimate(const DocumentSnapshot& snap) {
  // The constants stand for member names, punctuation and short values. A lone node with a 26-byte
  // id, 4-byte title and 1000-byte body, under empty paths, gives 256 + 200 + 1030 = 1486, plus 92
  // for escapes: 1578.
  size_t size = 256 + snap.path.size() + snap.document_ref.size() + snap.edges.size() * 160;
  for (const document::Node& node : snap.nodes) {
    size += 200 + node.id.size() + node.title.size() + node.body.view().size() + node.children.size() * 32;
  }
  return size + size / 16;
}

}  // namespace

void DocumentSnapshot::serialize(base::JsonWriter& w) const {
  // The writer may already hold the start of an event frame, so its present length is added to the
  // estimate.
  w.reserve(w.text().size() + json_size_estimate(*this));
  w.begin_object();
  w.key("path").string(path);
  w.key("documentRef").string(document_ref);
  w.key("rootId").string(root_id);
  w.key("epoch").uint(epoch);
  w.key("rev").uint(rev);
  w.key("dirty").boolean(dirty);
  w.key("nodes").begin_array();
  for (const document::Node& node : nodes) write_node(w, node);
  w.end_array();
  w.key("edges").begin_array();
  for (const document::Edge& edge : edges) write_edge(w, edge);
  w.end_array();
  w.end_object();
}

std::string DocumentSnapshot::to_json() const {
  base::JsonWriter w;
  serialize(w);
  return w.take();
}

uint64_t next_snapshot_rev() { return g_snapshot_rev.next_or_last(); }

void set_snapshot_rev_for_testing(uint64_t last) {
  // 41 makes the next number 42. The largest safe integer has no successor in range, so 0 is
  // passed in its place.
  g_snapshot_rev.set_next_for_testing(last < base::kMaxSafeInteger ? last + 1 : 0);
}

DocumentSnapshot build_document_snapshot(const OpenDocument& doc) {
  DocumentSnapshot snap;
  snap.path = base::utf8_lossy(doc.source_path);
  snap.document_ref = doc.canonical_path;
  snap.epoch = doc.session;
  snap.rev = next_snapshot_rev();
  snap.dirty = doc.dirty;
  // The walk yields only ids that name a node; bodies and heading lines are shared texts, so a
  // copy of a node costs its title and child list.
  std::vector<const document::Node*> outline = doc.model.outline_nodes(document::kRootId);
  snap.nodes.reserve(outline.size());
  for (const document::Node* node : outline) snap.nodes.push_back(*node);
  // The outline points into doc.model, so the model must stay unchanged until the edges are
  // collected.
  snap.edges = document::collect_edges(doc.model, outline);
  return snap;
}

}  // namespace scrivlane::store
