/*
 * Applies the text a client captured for one section to the open document and answers with a
 * snapshot. apply_body_capture takes the document lock and checks the session, transition, client
 * run and resource; capture_body_into then claims the revision, so that a repeated request can be
 * answered from its record instead of being applied again. A fresh capture goes to
 * reconcile_split_capture when it extends a kept split record, and otherwise to plain_capture.
 * Either outcome is recorded for later replays.
 */
#include "mutation/body_capture.h"

#include <algorithm>
#include <unordered_set>

#include "document/embed_cycle.h"
#include "document/reparse.h"
#include "journal/journal_append.h"
#include "journal/journal_event.h"
#include "mutation/document_error_code.h"
#include "mutation/split_reconcile.h"
#include "mutation/split_record.h"
#include "store/snapshot.h"
#include "store/undo_history.h"

namespace scrivlane::mutation {

// A tag byte after the body keeps a missing extends apart from an extends of 0: it is 0 alone, or
// 1 followed by the number as eight bytes, lowest first. For 258 the tail is 01 02 01 and six zero
// bytes.
base::Sha256Bytes body_capture_digest(std::string_view body, std::optional<uint64_t> extends) {
  base::Sha256 hash;
  hash.update(body);
  if (!extends) {
    // The length is given because a view made from "\0" alone would be empty.
    hash.update(std::string_view("\0", 1));
  } else {
    char bytes[9];
    bytes[0] = 1;
    for (int i = 0; i < 8; ++i) bytes[1 + i] = static_cast<char>(static_cast<uint8_t>(*extends >> (8 * i)));
    hash.update(std::string_view(bytes, 9));
  }
  return hash.finish();
}

// Searches the undo list from its end and drops the first touching entry found together with all
// before it, even those that touch other sections. With five entries and touches at indexes 1 and
// 3, the first four go and index 4 stays.
void discard_history_touching(store::OpenDocument& doc, std::string_view section) {
  auto touches = [&](const store::UndoEntry& entry) {
    return std::find(entry.touched_ids.begin(), entry.touched_ids.end(), section) != entry.touched_ids.end();
  };
  // i is one past the index looked at, so the unsigned counter stops at zero without wrapping and
  // also serves as the end of the range to erase.
  for (size_t i = doc.undo.size(); i > 0; --i) {
    if (touches(doc.undo[i - 1])) {
      doc.undo.erase(doc.undo.begin(), doc.undo.begin() + static_cast<std::ptrdiff_t>(i));
      doc.redo.clear();
      return;
    }
  }
  // With no touching undo entry the undo list stays, and redo is cleared as a whole if one of its
  // entries touches the section.
  if (std::any_of(doc.redo.begin(), doc.redo.end(), touches)) doc.redo.clear();
}

namespace {

CaptureReply modeled(const CaptureBodyPayload& payload, BodyCaptureReply result) {
  return CaptureReply{payload.session,        payload.node, payload.revision,
                      CaptureStatus::Modeled, std::nullopt, std::move(result)};
}

CaptureReply failed(const CaptureBodyPayload& payload, ipc::V2CommandError error) {
  return failed_capture(payload.session, payload.node, payload.revision, std::move(error));
}

base::Error unknown_node_error(std::string_view id) { return base::Error::rv("unknown-node", id); }

// Nodes shared by the two models have the same children; only the others are compared.
bool structure_changed_between(const document::Document& before, const document::Document& after) {
  // Just a shortcut: one node added and one removed leave the counts equal, and the null tests
  // below catch that.
  if (before.nodes.size() != after.nodes.size()) return true;
  bool changed = false;
  after.nodes.for_each_unshared(before.nodes,
                                [&](std::string_view, const document::Node* now, const document::Node* was) {
                                  if (now == nullptr || was == nullptr || now->children != was->children)
                                    changed = true;
                                });
  return changed;
}

// The plain capture (no split record to reconcile with): the text as the section's body, the whole
// model read again.
base::Result<BodyCaptureReply> plain_capture(store::OpenDocument& doc, const CaptureBodyPayload& payload,
                                             const CapturedHeadings& headings) {
  const std::vector<CapturedHeadingLine>& lines = headings.lines;
  const std::string_view section = payload.node;
  const std::string_view text = payload.body;
  const document::Node* node = store::find_node(doc.model, section);
  if (node == nullptr) return base::fail(unknown_node_error(section));
  // The body as the load would write it: setext and indented heading lines as "#" lines.
  const std::string_view stored = headings.written ? std::string_view(*headings.written) : text;
  // Decides only whether the revision is bumped; equal text is still parsed again and marks the
  // document dirty.
  const bool unchanged = node->body == stored;

  // The edit is made on a copy, so an embed cycle or a failed revision bump can return with the
  // open model still in place.
  document::Document working = doc.model;
  working.node(section)->body = base::SharedText(stored);
  if (!document::reparse_edited_in_place(doc.model, working, doc.root_title)) {
    working = document::reparse_model(working, doc.root_title, std::nullopt, {}, /*as_loaded=*/true);
  }
  document::apply_load_repairs(working);
  if (auto cycle = document::find_embed_cycle(working)) return base::fail(document::embed_cycle_error(*cycle));
  if (!unchanged) {
    if (auto bumped = store::bump_revision(doc); !bumped) return std::unexpected(std::move(bumped.error()));
  }
  // No error is returned after this point. backup keeps the former model for the comparisons below
  // and, if the structure changed, for the undo step.
  document::Document backup = std::exchange(doc.model, std::move(working));
  doc.dirty = true;

  const document::Node* before = backup.node(section);
  const document::Node* after = doc.model.node(section);
  // Compares the bodies after parsing, since headings in the text may have split parts of it off
  // into new sections. This runs before push_undo_step, as the step for this very capture could
  // otherwise be discarded too.
  if (before == nullptr || after == nullptr || !(before->body == after->body)) discard_history_touching(doc, section);

  BodyCaptureReply result;
  result.structure_changed = structure_changed_between(backup, doc.model);
  if (result.structure_changed) {
    // Walking the outline gives new_ids its order, which the journal entries and the recorded
    // reply take over.
    for (const document::Node* now : doc.model.outline_nodes(document::kRootId)) {
      if (!backup.nodes.contains(now->id)) result.new_ids.push_back(now->id);
    }
    const std::vector<CapturedRegion> regions = regions_of_heading_lines(text, lines);
    const nlohmann::json event = journal::make_journal_event(
        "split-by-edit", section, {{"new", split_event_entries(doc.model, section, result.new_ids, regions)}});
    journal::append_journal_best_effort(doc.source_path, std::span(&event, 1));
    // Only a structural change gets an undo step here; a capture that just alters text adds none.
    store::push_undo_step(doc, std::move(backup));
  }
  result.snapshot = store::build_document_snapshot(doc);
  return result;
}

}  // namespace

// Changes nothing in the document. The snapshot shows the document as it is now, not as it was at
// the first answer, so recorded ids that have since gone are left out: a and b with b deleted
// gives a.
CaptureReply replay_body_capture_reply(const store::OpenDocument& doc, const CaptureBodyPayload& payload,
                                       bool structure_changed, const std::vector<std::string>& new_ids) {
  if (store::find_node(doc.model, payload.node) == nullptr) {
    return failed(payload, document_error_code(unknown_node_error(payload.node)));
  }
  BodyCaptureReply result;
  result.structure_changed = structure_changed;
  for (const auto& id : new_ids) {
    if (doc.model.nodes.contains(id)) result.new_ids.push_back(id);
  }
  result.snapshot = store::build_document_snapshot(doc);
  return modeled(payload, std::move(result));
}

std::expected<CaptureReply, ipc::V2CommandError> capture_body_into(store::OpenDocument& doc,
                                                                   CaptureRevisionState& revisions,
                                                                   const CaptureKey& key,
                                                                   const CaptureBodyPayload& payload) {
  const base::Sha256Bytes digest = body_capture_digest(payload.body, payload.extends);
  auto claim = claim_capture_revision(revisions, key, CaptureLedgerKind::Body, payload.node, digest, payload.revision);
  if (!claim) return std::unexpected(std::move(claim.error()));
  switch (claim->kind) {
    case ClaimOutcome::Kind::Superseded:
      carry_split_record(revisions, key, payload.node, payload.revision, payload.extends);
      // A superseded text is not applied, hence no structure change and no new ids.
      return replay_body_capture_reply(doc, payload, false, {});
    case ClaimOutcome::Kind::ReplayBody:
      return replay_body_capture_reply(doc, payload, claim->body.structure_changed, claim->body.new_ids);
    case ClaimOutcome::Kind::ReplayFailure:
      carry_split_record(revisions, key, payload.node, payload.revision, payload.extends);
      return failed(payload, std::move(*claim->error));
    case ClaimOutcome::Kind::ReplayTitle:  // never out of the body ledger
    case ClaimOutcome::Kind::Fresh:
      break;
  }

  const CapturedHeadings headings = read_captured_body(payload.node, payload.body);
  const std::vector<CapturedHeadingLine>& lines = headings.lines;
  base::Result<BodyCaptureReply> outcome;
  SharedSplitRecord extended;
  if (payload.extends) extended = take_split_record(revisions, key, payload.node, *payload.extends);
  if (extended) {
    auto reconciled = reconcile_split_capture(doc, payload.node, payload.body, *extended);
    if (reconciled) {
      // A reconciled capture counts as a structure change, so a new split record is built from its
      // text below.
      outcome = BodyCaptureReply{true, std::move(reconciled->new_ids), std::move(reconciled->snapshot)};
    } else {
      // The record was taken under the extended revision and is now kept under this one. If
      // revision 8 extends 7 and fails, a later capture that extends 8 can still find it.
      retain_split_record(revisions, key, payload.node, payload.revision, extended);
      outcome = std::unexpected(std::move(reconciled.error()));
    }
  } else {
    outcome = plain_capture(doc, payload, headings);
  }

  // A failed edit is returned as a reply with a failed status; the error side of this function is
  // left to a failed claim.
  if (!outcome) {
    ipc::V2CommandError error = document_error_code(outcome.error());
    record_capture_revision(revisions, key, CaptureLedgerKind::Body, payload.node, digest, payload.revision,
                            CaptureFailed{error});
    return failed(payload, std::move(error));
  }
  if (outcome->structure_changed) {
    // When no record comes back, none is kept, and a later capture that finds no record for its
    // extends goes through plain_capture.
    if (SharedSplitRecord record = build_split_record(doc.model, payload.node, payload.body, lines)) {
      retain_split_record(revisions, key, payload.node, payload.revision, std::move(record));
    }
  }
  // The ids are copied into the ledger here because the next line moves the outcome away.
  record_capture_revision(revisions, key, CaptureLedgerKind::Body, payload.node, digest, payload.revision,
                          ModeledBody{outcome->new_ids, outcome->structure_changed});
  return modeled(payload, std::move(*outcome));
}

std::expected<CaptureReply, ipc::V2CommandError> apply_body_capture(const client::VerifiedCaller& caller,
                                                                    const CaptureBodyPayload& payload,
                                                                    client::BootstrapClientRegistry& registry,
                                                                    store::DocState& doc_state,
                                                                    CaptureRevisionState& revisions) {
  // guard lives until the function returns, so the checks and the edit happen under one lock and
  // the session checked is the one edited.
  auto guard = doc_state.lock_for_command();
  if (!guard) return std::unexpected(ipc::V2CommandError::with_detail("write-failed", guard.error().text()));
  store::DocumentSlot& slot = **guard;
  const std::optional<store::DocumentSession> session = slot.session();
  if (!session || !store::is_valid_session(*session)) return std::unexpected(ipc::V2CommandError::of("stale-session"));
  if (slot.transition() != nullptr)
    return std::unexpected(document_error_code(base::Error::rv("transition-in-progress")));
  if (client::operation_client_is_stale(registry, caller.key, caller.client_run)) {
    return std::unexpected(ipc::V2CommandError::stale_client());
  }
  const auto* current = std::get_if<ipc::ResourceScope::DocumentCurrent>(&caller.resource.value);
  if (current == nullptr) return std::unexpected(ipc::V2CommandError::invalid_resource());
  // The resource the caller was verified for names a session of its own; if another document
  // session is open by now, the capture is refused before it can touch it.
  if (current->session != *session) return std::unexpected(ipc::V2CommandError::of("stale-session"));
  store::OpenDocument* doc = slot.open();
  return capture_body_into(*doc, revisions, CaptureKey{caller.client_run, payload.session}, payload);
}

}  // namespace scrivlane::mutation
