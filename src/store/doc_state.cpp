/*
 * Moves the single document slot between empty, open and marked, and builds new records from text.
 * Marking hands the transition a copy and leaves the original in the slot, so clear_mark can
 * reopen it after an abort. Readers go through present(), which also sees a marked record, while
 * editors go through editable_document, which refuses one.
 */
#include "store/doc_state.h"

#include <algorithm>
#include <unordered_set>

#include "base/path.h"
#include "base/utf.h"
#include "document/parser.h"
#include "document/renderer.h"
#include "store/document_loading.h"

namespace scrivlane::store {

namespace {
base::SafeCounter g_sessions{kSessionExhausted};
}  // namespace

base::Result<DocumentSession> next_document_session() { return g_sessions.next(); }

const OpenDocument* DocumentSlot::present() const {
  if (const auto* doc = open()) return doc;
  if (const auto* mark = transition()) return &mark->doc;
  return nullptr;
}

OpenDocument* DocumentSlot::present() {
  if (auto* doc = open()) return doc;
  if (auto* mark = transition()) return &mark->doc;
  return nullptr;
}

std::optional<DocumentSession> DocumentSlot::session() const {
  if (const auto* doc = present()) return doc->session;
  return std::nullopt;
}

const std::string* DocumentSlot::canonical_path() const {
  if (const auto* doc = present()) return &doc->canonical_path;
  return nullptr;
}

base::Result<std::optional<OpenDocument>> DocumentSlot::mark_transition(TransitionToken token) {
  if (transition() != nullptr) return base::fail_rv("transition-in-progress");
  if (is_empty()) return std::optional<OpenDocument>();
  // Copied before the move below empties the open record. A slot neither marked nor empty is open,
  // so open() is not null here.
  std::optional<OpenDocument> copy(*open());
  OpenDocument doc = std::move(*open());
  state_ = TransitionInProgress{token, std::move(doc)};
  return copy;
}

void DocumentSlot::clear_mark() {
  if (auto* mark = transition()) {
    // The record lives inside state_, and assigning another alternative may destroy it before it
    // is read, so it is moved out first.
    OpenDocument doc = std::move(mark->doc);
    state_ = std::move(doc);
  }
}

base::Result<DocState::Guard> DocState::lock_for_command() {
  Guard guard = lock();
  if (guard.was_poisoned()) return base::fail(std::string(kStateLockPoisoned));
  return guard;
}

base::Result<OpenDocument*> editable_document(DocumentSlot& slot, std::string_view empty_error) {
  // open() is null for a marked slot too, so without this test first a transition would be
  // reported as `empty_error`.
  if (slot.transition() != nullptr) return base::fail_rv("transition-in-progress");
  OpenDocument* doc = slot.open();
  if (doc == nullptr) return base::fail(std::string(empty_error));
  return doc;
}

std::string root_title_for_path(std::string_view source_path) {
  auto name = base::path_file_name(source_path);
  if (!name) return std::string(kUntitledRootTitle);
  return base::utf8_lossy(base::file_stem(*name));
}

base::Result<LoadedModel> load_document_model(std::string_view canonical_path, std::string_view source_path,
                                              std::string_view text, const base::IdSource& ids) {
  auto loaded = load_document(source_path, canonical_path, text, ids);
  if (!loaded) return std::unexpected(std::move(loaded.error()));
  LoadedModel out{std::move(*loaded), {}};
  document::Document& model = out.doc.model;
  document::adopt_role_nodes(model);
  document::normalize_epi_values(model);
  // Rendered after both changes to the model so that the text carries them; only then are the
  // flags cleared.
  out.text = document::render_document_text(model);
  model.rewritten = false;
  model.roles_repaired = false;
  return out;
}

base::Result<void> bump_revision(OpenDocument& doc) {
  // Tested before the increment: 2^53-2 still becomes 2^53-1, the last value.
  if (doc.revision >= base::kMaxSafeInteger) return base::fail(std::string(kRevisionExhausted));
  ++doc.revision;
  return {};
}

const document::Node* find_node(const document::Document& doc, std::string_view id) { return doc.node(id); }

// The path alone is not enough: loading the same file again draws a new session, so references to
// the earlier load stop matching.
bool document_ref_matches(const OpenDocument& doc, DocumentSession session, std::string_view canonical_path) {
  return doc.session == session && doc.canonical_path == canonical_path;
}

}  // namespace scrivlane::store
