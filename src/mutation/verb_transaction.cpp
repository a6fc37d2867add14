/*
 * Applies one verb to the open document as a single transaction. Checks and the verb itself come
 * first, working towards a separate result document, so an error returns before the open model is
 * replaced. After the revision bump the models are swapped, the prior one goes to the undo
 * history, and journal lines are written. A merge needs facts from both sides of the swap:
 * merge_context reads the old model, while merge_offset and follow_merge use the new one.
 */
#include "mutation/verb_transaction.h"

#include <array>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/utf.h"
#include "document/apply_verb.h"
#include "document/embed_cycle.h"
#include "document/outline_ops.h"
#include "ipc/session_field.h"
#include "mutation/journal_line.h"
#include "mutation/merge_follow.h"
#include "store/snapshot.h"
#include "store/undo_history.h"

namespace scrivlane::mutation {

namespace {

// The deletion check: `node` must lie strictly below the graveyard.
bool may_delete(const document::Document& doc, std::string_view node) {
  // Without a graveyard nothing may be deleted, and the graveyard node itself is refused before
  // is_within is asked.
  std::optional<std::string> grave = document::find_role_node(doc, document::NodeRole::Grave);
  if (!grave || node == *grave) return false;
  return document::is_within(doc, node, *grave);
}

// The records anchored to a section the merge took away follow it to the survivor.
void follow_merge(store::OpenDocument& doc, engines::DiscussState& discussions, const MergeContext& merge,
                  const std::string& survivor) {
  // Runs against the new model: if the absorbed section is still there, its records keep their
  // anchor.
  if (doc.model.node(merge.absorbed) != nullptr) return;
  const document::Node* kept = doc.model.node(survivor);
  const std::string title = kept == nullptr ? std::string() : kept->title;
  store::MergeFollow follow{merge.absorbed, survivor, {}, {}};
  follow.material_ids = materials_follow_merge(doc.source_path, merge.absorbed, survivor, title);
  follow.discussion_ids = discussions_follow_merge(discussions, doc.source_path, merge.absorbed, survivor, title);
  // Counted before follow is moved from, since the journal line below still needs the number.
  const size_t moved = follow.material_ids.size() + follow.discussion_ids.size();
  if (moved == 0) return;
  attach_merge_follow(doc, std::move(follow));
  append_journal_line(doc.source_path, "material-follow-merge", survivor, {{"from", merge.absorbed}, {"moved", moved}});
}

}  // namespace

base::Result<ApplyVerbPayload> read_apply_verb_payload(const base::Json& value) {
  static const auto record = base::JsonRecord<ApplyVerbPayload>::structure(
      "ApplyVerbPayload", {base::json_member("session", &ApplyVerbPayload::session, ipc::read_session_field),
                           base::json_member("verb", &ApplyVerbPayload::verb, document::Verb::deserialize)});
  return record.read(value);
}

// Must run before the verb, while the absorbed section still exists. With siblings B and C, and X
// as the last descendant of B, merging B gives absorbed C and host X. A last child has no next
// sibling to absorb, so there is no context.
std::optional<MergeContext> merge_context(const document::Document& doc, std::string_view node) {
  std::optional<document::ParentIndex> place = document::parent_and_index(doc, node);
  if (!place) return std::nullopt;
  const document::Node* parent = doc.node(place->parent);
  if (parent == nullptr || place->index + 1 >= parent->children.size()) return std::nullopt;
  MergeContext context;
  context.absorbed = parent->children[place->index + 1];
  context.host = document::last_descendant(doc, node);
  if (const document::Node* absorbed = doc.node(context.absorbed)) context.absorbed_body = absorbed->body.str();
  if (const document::Node* host = doc.node(context.host)) context.host_length = base::utf16_len(host->body.view());
  return context;
}

std::optional<size_t> merge_offset(std::string_view new_host_body, const MergeContext& context) {
  if (context.absorbed_body.empty()) return base::utf16_len(new_host_body);
  // Searches from the end because the host may already contain the same words. With old host "ab"
  // and absorbed "b", the new body "ab\nb" gives offset 3. A match at 1 would lie inside the old
  // text, below host_length 2, and gives none.
  const size_t found = new_host_body.rfind(context.absorbed_body);
  if (found == std::string_view::npos) return std::nullopt;
  const size_t at = base::utf16_len(new_host_body.substr(0, found));
  if (at < context.host_length) return std::nullopt;
  return at;
}

base::Result<FocusReply> apply_verb_transaction(store::DocumentSlot& slot, engines::DiscussState& discussions,
                                                document::Verb verb, const base::IdSource& ids) {
  store::OpenDocument* doc = slot.open();
  if (doc == nullptr) return base::fail_rv("transition-in-progress");
  const std::string node = verb.node();
  if (std::holds_alternative<document::Verb::Delete>(verb.value) && !may_delete(doc->model, node)) {
    return base::fail_rv("purge-outside-graveyard");
  }
  std::optional<MergeContext> merge;
  if (std::holds_alternative<document::Verb::Merge>(verb.value)) merge = merge_context(doc->model, node);

  auto outcome = document::apply_verb(doc->model, verb, doc->root_title, ids);
  if (!outcome) return std::unexpected(std::move(outcome.error()));
  if (auto cycle = document::find_embed_cycle(outcome->document)) {
    return std::unexpected(document::embed_cycle_error(*cycle));
  }
  // This is the last step that can return an error, so the swap below is not left half done by a
  // failed return.
  if (auto bumped = store::bump_revision(*doc); !bumped) return std::unexpected(std::move(bumped.error()));

  // The prior model moves into the history; the verb's model takes its place.
  document::Document prior = std::move(doc->model);
  doc->model = std::move(outcome->document);
  doc->dirty = true;
  (void)store::push_undo_step(*doc, std::move(prior));

  append_journal_line(doc->source_path, "verb", node, {{"verb", verb.tag()}});
  if (merge) {
    if (const document::Node* host = doc->model.node(merge->host)) {
      // Without a reliable offset only the "merge" line is left out; the records still follow the
      // survivor below.
      if (std::optional<size_t> at = merge_offset(host->body.view(), *merge)) {
        append_journal_line(doc->source_path, "merge", merge->host, {{"from", merge->absorbed}, {"at", *at}});
      }
    }
  }
  if (merge) follow_merge(*doc, discussions, *merge, node);

  // The snapshot is built last, so it is taken from the document with its new model and bumped
  // revision.
  return FocusReply{std::move(outcome->focus),
                    std::make_shared<const store::DocumentSnapshot>(store::build_document_snapshot(*doc))};
}

}  // namespace scrivlane::mutation
