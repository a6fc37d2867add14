/*
 * Turns a captured text into a note under the inbox, building the change on a separate model and
 * installing it only once that model has passed its checks. split_captured_text supplies title and
 * body; capture_to_inbox builds the node, re-reads the whole model as a load would and compares
 * the outcome with what it built. Up to the install the open document is unchanged, so the early
 * returns need no cleanup; after it, a failed save goes through roll_back_step. The journal comes
 * last, so a capture that was not saved leaves no event.
 */
#include "store/inbox_capture.h"

#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/utf.h"
#include "document/loaded_headings.h"
#include "document/model_check.h"
#include "document/node_marker.h"
#include "document/reparse.h"
#include "journal/journal_append.h"
#include "journal/journal_event.h"
#include "store/source_save.h"

namespace scrivlane::store {

namespace {

// U+FF1F FULLWIDTH QUESTION MARK.
constexpr std::string_view kQuestionMark = "\xEF\xBC\x9F";

}  // namespace

CapturedNote split_captured_text(std::string_view text, std::string_view kind) {
  std::string_view trimmed = base::trim_white_space(text);
  size_t lf = trimmed.find('\n');
  // Without a line feed `lf` is npos, and substr then takes the whole text as the first line.
  std::string_view first = trimmed.substr(0, lf);
  std::string_view rest =
      lf == std::string_view::npos ? std::string_view() : base::trim_white_space(trimmed.substr(lf + 1));

  CapturedNote note;
  size_t start = 0;
  // "a\rb" yields "a" and "b", joined as "a b". The line of "Why?\r\n..." still ends in its CR;
  // the empty piece after it adds nothing, and end + 1 then passes the size and ends the loop.
  while (start <= first.size()) {
    size_t end = first.find_first_of("\r\n", start);
    if (end == std::string_view::npos) end = first.size();
    std::string_view part = base::trim_white_space(first.substr(start, end - start));
    if (!part.empty()) {
      if (!note.title.empty()) note.title += ' ';
      note.title += part;
    }
    start = end + 1;
  }
  // Done after the joining, so an empty question gets the mark alone as its title.
  if (kind == kQuestionKind) note.title = fmt::format("{}{}", kQuestionMark, note.title);
  if (!rest.empty()) note.body = fmt::format("{}\n", rest);
  return note;
}

base::Result<CaptureResult> capture_to_inbox(DocumentSlot& slot, std::string_view text, std::string_view kind,
                                             std::optional<std::string_view> source, const base::IdSource& ids) {
  OpenDocument* open = slot.open();
  // The caller has ruled out an empty slot, so null here means a transition.
  if (open == nullptr) return base::fail_rv("transition-in-progress");
  OpenDocument& doc = *open;
  if (doc.conflict_held) return base::fail_rv("conflict-held");

  auto special =
      document::ensure_special_nodes(doc.model, document::NodeRole::Inbox, document::kInboxTitle, doc.root_title, ids);
  if (!special) return std::unexpected(std::move(special.error()));
  document::Document& working = special->model;
  const std::string inbox_id = special->id;

  const document::Node* inbox = std::as_const(working).node(inbox_id);
  uint8_t level = 0;
  if (!inbox->children.empty()) {
    const document::Node* last = std::as_const(working).node(inbox->children.back());
    // A child id without a node falls back to one below the inbox; for an inbox at level 6 that
    // gives 7, which the next line refuses.
    level = last != nullptr ? last->level : static_cast<uint8_t>(inbox->level + 1);
    if (level > 6) return base::fail(std::string(kInboxTooDeep));
  } else {
    // A childless inbox at level 6 has no deeper level to give its first note.
    if (inbox->level >= 6) return base::fail(std::string(kInboxTooDeep));
    level = static_cast<uint8_t>(inbox->level + 1);
  }

  CapturedNote split = split_captured_text(text, kind);
  // The note's body as the load would write it: setext and indented heading lines as "#" lines,
  // which the re-read below then makes sections of, as the next load would.
  if (std::optional<std::string> written = document::read_loaded_headings(split.body, false).written) {
    split.body = std::move(*written);
  }
  document::Node note;
  note.id = base::fresh_id(ids);
  note.title = std::move(split.title);
  note.body = std::move(split.body);
  note.parent = inbox_id;
  note.level = level;
  document::write_node_marker(note);
  // Copied because `note` is moved into the model below while its id is needed to the end.
  const std::string note_id = note.id;
  working.node(inbox_id)->children.push_back(note_id);
  document::insert_node(working, std::move(note));

  // A body is only text until it is read again: a "#" line in it becomes a section, and an open
  // fence swallows the headings after it. Re-reading shows this before anything is saved.
  document::Document reparsed = document::reparse_model(working, doc.root_title, std::nullopt, ids, /*as_loaded=*/true);
  document::apply_load_repairs(reparsed);
  if (auto kept = document::check_model_invariants(working, reparsed, "the captured note", note_id); !kept) {
    return std::unexpected(std::move(kept.error()));
  }
  // The note's levels put it in the inbox; a note that the re-read placed elsewhere is not a capture.
  const document::Node* placed = reparsed.node(note_id);
  if (placed == nullptr || placed->parent != inbox_id) {
    return base::fail_rv("verb-invariant", "the captured note would not land in the inbox");
  }
  // The journal counts the body as parsed, before the save refreshes its link labels.
  const size_t chars = base::utf16_len(placed->body.view());

  // Install, keeping what a failed save must restore.
  if (doc.revision >= base::kMaxSafeInteger) return base::fail(std::string(kRevisionExhausted));
  // Taken before the changes below. Redo is moved out here, so a rollback can hand it back.
  StepRollback saved{std::move(doc.redo), doc.revision, doc.dirty};
  document::Document prior = std::move(doc.model);
  doc.model = std::move(reparsed);
  // A moved-from vector has unspecified contents, so it is emptied explicitly.
  doc.redo.clear();
  ++doc.revision;
  // A full history gives up its oldest step here; it is kept so that a rollback can put it back.
  std::optional<UndoEntry> dropped = push_undo_step(doc, std::move(prior));
  doc.dirty = true;

  if (auto written = save_source(doc, SaveWitness::CheckFirst()); !written) {
    roll_back_step(doc, std::move(dropped), std::move(saved));
    return std::unexpected(std::move(written.error()));
  }

  nlohmann::json extra = {{"kind", std::string(kind)}, {"chars", chars}};
  if (source) extra["src"] = std::string(*source);
  nlohmann::json events[] = {journal::make_journal_event("capture", note_id, std::move(extra))};
  // The note is already in the file, so trouble with the journal does not turn the capture into an
  // error.
  journal::append_journal_best_effort(doc.source_path, events);

  return CaptureResult{note_id, build_document_snapshot(doc)};
}

}  // namespace scrivlane::store
