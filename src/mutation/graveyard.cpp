/*
 * Reads the move request and carries the move out on a separate model, so that a refusal at any
 * step can simply return. Only after the revision has been bumped is the new model installed, the
 * old one kept as the undo step, and the journal line written.
 */
#include "mutation/graveyard.h"

#include <utility>

#include "document/apply_verb.h"
#include "document/model_check.h"
#include "document/outline_ops.h"
#include "ipc/session_field.h"
#include "mutation/journal_line.h"
#include "store/snapshot.h"
#include "store/undo_history.h"

namespace scrivlane::mutation {

base::Result<MoveToGraveyardPayload> MoveToGraveyardPayload::deserialize(const base::Json& value) {
  // Built on the first call and reused by later ones.
  static const auto record = base::JsonRecord<MoveToGraveyardPayload>::structure(
      "MoveToGraveyardPayload",
      {base::json_member("session", &MoveToGraveyardPayload::session, ipc::read_session_field),
       base::json_member("node", &MoveToGraveyardPayload::node, base::read_json_string)});
  return record.read(value);
}

base::Result<FocusReply> move_to_graveyard(store::OpenDocument& doc, std::string_view node, const base::IdSource& ids) {
  if (node == document::kRootId) return base::fail_rv("root-fixed");
  // An unknown id passes this check, since there is no node to have a role; the move verb refuses
  // it further down.
  if (const document::Node* found = doc.model.node(node); found != nullptr && found->role) {
    return base::fail_rv("role-node-fixed");
  }
  // The open model stays untouched until every step has passed: it is the backup.
  auto grave =
      document::ensure_special_nodes(doc.model, document::NodeRole::Grave, document::kGraveTitle, doc.root_title, ids);
  if (!grave) return std::unexpected(std::move(grave.error()));
  // Asked of the new model, because a graveyard that was just created exists only there.
  if (document::is_within(grave->model, node, grave->id)) return base::fail_rv("already-in-graveyard");
  auto moved =
      document::apply_verb(grave->model, document::Verb::Move{std::string(node), grave->id}, doc.root_title, ids);
  if (!moved) return std::unexpected(std::move(moved.error()));
  // The last step that can fail, and the first that changes the open document, so it must stay
  // behind the other checks.
  if (auto bumped = store::bump_revision(doc); !bumped) return std::unexpected(std::move(bumped.error()));

  document::Document backup = std::move(doc.model);
  doc.model = std::move(moved->document);
  doc.dirty = true;
  (void)store::push_undo_step(doc, std::move(backup));
  append_journal_line(doc.source_path, "verb", node, {{"verb", "graveyard"}});
  // Built last, so the snapshot shows the new model and revision.
  return FocusReply{std::string(node),
                    std::make_shared<const store::DocumentSnapshot>(store::build_document_snapshot(doc))};
}

}  // namespace scrivlane::mutation
