// The command world of the mutation tests: the family registered, the snapshot delivery state
// managed, and the document's bytes on disk recorded as this process's own version.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "client/testing/command_world.h"
#include "document/model.h"
#include "document/parser.h"
#include "document/renderer.h"
#include "engines/discuss_state.h"
#include "files/observation_registry.h"
#include "mutation/capture_commands.h"
#include "mutation/capture_revision_state.h"
#include "mutation/mutation_commands.h"
#include "store/snapshot_delivery.h"

namespace scrivlane::mutation::testing {

using client::testing::CapturedAnswer;
using nlohmann::json;

// The marker id "01HZZZZZZZZZZZZZZZZZZZZZ0{c}".
inline std::string sid(char c) { return std::string("01HZZZZZZZZZZZZZZZZZZZZZ0") + c; }

// A book of three sections under its title node: One, Two, Three.
inline constexpr std::string_view kBook =
    "# Book <!-- rv:01HZZZZZZZZZZZZZZZZZZZZZ0A -->\n"
    "Intro.\n"
    "## One <!-- rv:01HZZZZZZZZZZZZZZZZZZZZZ0B -->\n"
    "First body.\n"
    "## Two <!-- rv:01HZZZZZZZZZZZZZZZZZZZZZ0C -->\n"
    "Second body.\n"
    "## Three <!-- rv:01HZZZZZZZZZZZZZZZZZZZZZ0D -->\n"
    "Third body.\n";

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The first difference between two models in what the writer sees of them (ids, titles, levels,
// parents, child lists and bodies, in outline order), or empty when they agree.
inline std::string model_difference(const document::Document& a, const document::Document& b) {
  const std::vector<std::string> ids = a.subtree_ids(document::kRootId);
  if (ids != b.subtree_ids(document::kRootId)) return "the outlines differ";
  if (a.nodes.size() != b.nodes.size()) return "the node counts differ";
  for (const std::string& id : ids) {
    const document::Node& x = *a.node(id);
    const document::Node& y = *b.node(id);
    if (x.title != y.title) return id + ": title \"" + x.title + "\" against \"" + y.title + "\"";
    if (x.level != y.level) return id + ": level";
    if (x.parent != y.parent) return id + ": parent";
    if (x.children != y.children) return id + ": children";
    if (!(x.body == y.body)) return id + ": body \"" + x.body.str() + "\" against \"" + y.body.str() + "\"";
    if (x.role != y.role || x.aside != y.aside || x.epi != y.epi || x.status != y.status) return id + ": attributes";
  }
  return {};
}

// What a load reads back of `model`'s text: the parse with headings normalised, then the repairs.
inline document::Document loaded_from_text(std::string_view text, std::string_view root_title) {
  document::Document out = document::parse_document(text, root_title, /*normalize_headings=*/true);
  document::apply_load_repairs(out);
  return out;
}
inline document::Document reloaded(const document::Document& model, std::string_view root_title) {
  return loaded_from_text(document::render_document_text(model), root_title);
}

struct MutationWorld {
  explicit MutationWorld(std::string_view text = kBook) : world(text) {
    world.add(register_mutation_commands);
    world.add(register_capture_commands);
    world.shell.states().manage(delivery);
    world.shell.states().manage(discussions);
    world.shell.states().manage(revisions);
    files::record_written_witness(world.source(), read_file(world.source()));
  }

  // `command` with `payload` from the current client of the open session (or `caller`).
  CapturedAnswer call(std::string_view command, json payload, json caller = nullptr, std::string webview = "main") {
    if (caller.is_null()) caller = world.session_caller();
    return world.call(command, caller, payload, std::move(webview));
  }
  CapturedAnswer verb(json verb) {
    return call("v2_document_mutation_apply_verb", {{"session", world.session()}, {"verb", std::move(verb)}});
  }
  CapturedAnswer graveyard(std::string node) {
    return call("v2_document_mutation_move_to_graveyard", {{"session", world.session()}, {"node", std::move(node)}});
  }
  // The editor's capture of `node`'s whole body, with the next revision of that section.
  CapturedAnswer capture_body(const std::string& node, std::string body) {
    return call("v2_document_mutation_capture_body", {{"session", world.session()},
                                                      {"node", node},
                                                      {"body", std::move(body)},
                                                      {"revision", ++body_revisions[node]}});
  }
  CapturedAnswer undo() { return call("v2_document_mutation_undo", {{"session", world.session()}}); }
  CapturedAnswer redo() { return call("v2_document_mutation_redo", {{"session", world.session()}}); }

  // The open record, read under the lock (a copy).
  store::OpenDocument doc() { return *world.doc_state->lock()->open(); }
  // Edits the open record under the lock.
  template <class F>
  void edit(F&& f) {
    auto slot = world.doc_state->lock();
    f(*slot->open());
  }

  std::filesystem::path journal() const {
    return std::filesystem::path(world.source()).parent_path() / "Book.rv" / "journal.jsonl";
  }
  // The journal's lines as JSON values.
  std::vector<json> journal_lines() const {
    std::vector<json> out;
    std::ifstream in(journal());
    for (std::string line; std::getline(in, line);) out.push_back(json::parse(line));
    return out;
  }

  client::testing::CommandWorld world;
  std::shared_ptr<store::DocumentSnapshotDeliveryState> delivery =
      std::make_shared<store::DocumentSnapshotDeliveryState>();
  std::shared_ptr<engines::DiscussState> discussions = std::make_shared<engines::DiscussState>();
  std::shared_ptr<CaptureRevisionState> revisions = std::make_shared<CaptureRevisionState>();
  std::map<std::string, uint64_t> body_revisions;
};

}  // namespace scrivlane::mutation::testing
