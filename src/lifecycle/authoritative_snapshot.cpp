/*
 * Turns a document snapshot into one JSON text, edges first and then nodes, each list in the
 * snapshot's own order. The order of the key calls is what gives the members their sorted order,
 * so a new member must be written at its sorted place.
 */
#include "lifecycle/authoritative_snapshot.h"

#include "base/json_writer.h"

namespace scrivlane::lifecycle {

namespace {

void write_node(base::JsonWriter& w, const document::Node& node) {
  w.begin_object();
  w.key("aside").boolean(node.aside);
  w.key("body").string(node.body.view());
  w.key("children").begin_array();
  for (const document::NodeId& child : node.children) w.string(child);
  w.end_array();
  if (node.epi) w.key("epi").string(*node.epi);
  w.key("id").string(node.id);
  w.key("level").uint(node.level);
  if (node.parent) w.key("parent").string(*node.parent);
  if (node.rel) w.key("rel").string(*node.rel);
  // Unlike the other optional members, which are left out when absent, render keeps its key and is
  // written as null.
  w.key("render");
  if (node.render) {
    w.string(store::render_word(*node.render));
  } else {
    w.null();
  }
  if (node.role) w.key("role").string(store::role_word(*node.role));
  if (node.status) w.key("status").string(store::status_word(*node.status));
  w.key("title").string(node.title);
  w.end_object();
}

void write_edge(base::JsonWriter& w, const document::Edge& edge) {
  w.begin_object();
  w.key("dangling").boolean(edge.dangling);
  w.key("from").string(edge.from);
  w.key("kind").string(document::edge_kind_name(edge.kind));
  if (edge.rel) w.key("rel").string(*edge.rel);
  // "targetAt" comes before "to" because 'a' sorts before 'o'.
  w.key("targetAt").uint(edge.target_at);
  w.key("to").string(edge.to);
  w.end_object();
}

}  // namespace

std::string authoritative_snapshot_json(const store::DocumentSnapshot& snapshot) {
  // An estimate for reserving space, not a bound: epi and rel texts and escapes are not measured.
  // Numbers and member names are covered by flat allowances per edge, node and child.
  size_t size = 256 + snapshot.path.size() + snapshot.document_ref.size() + snapshot.edges.size() * 160;
  for (const document::Node& node : snapshot.nodes) {
    size += 200 + node.id.size() + node.title.size() + node.body.view().size() + node.children.size() * 32;
  }
  base::JsonWriter w;
  // Adds a sixteenth for what was not measured: an estimate of 320 bytes reserves 340.
  w.reserve(size + size / 16);
  w.begin_object();
  w.key("dirty").boolean(snapshot.dirty);
  w.key("documentRef").string(snapshot.document_ref);
  w.key("edges").begin_array();
  for (const document::Edge& edge : snapshot.edges) write_edge(w, edge);
  w.end_array();
  w.key("epoch").uint(snapshot.epoch);
  w.key("nodes").begin_array();
  for (const document::Node& node : snapshot.nodes) write_node(w, node);
  w.end_array();
  w.key("path").string(snapshot.path);
  w.key("rev").uint(snapshot.rev);
  w.key("rootId").string(snapshot.root_id);
  w.end_object();
  return w.take();
}

}  // namespace scrivlane::lifecycle
