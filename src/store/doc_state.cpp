#include "store/doc_state.h"

#include <algorithm>
#include <atomic>
#include <unordered_set>

#include <fmt/format.h>

#include "base/path.h"
#include "base/utf.h"
#include "document/node_marker.h"
#include "document/parser.h"
#include "document/renderer.h"
#include "document/reparse.h"
#include "store/document_loading.h"

namespace scrivlane::store {

namespace {
std::atomic<uint64_t> g_next_session{1};
}  // namespace

DocumentSession next_document_session() { return g_next_session.fetch_add(1); }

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
  std::optional<OpenDocument> copy(*open());
  OpenDocument doc = std::move(*open());
  state_ = TransitionInProgress{token, std::move(doc)};
  return copy;
}

void DocumentSlot::clear_mark() {
  if (auto* mark = transition()) {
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

LoadedModel load_document_model(std::string_view canonical_path, std::string_view source_path,
                                std::string_view text, const document::IdSource& ids) {
  LoadedModel out{load_document(source_path, canonical_path, text, ids), {}};
  document::Document& model = out.doc.model;
  document::adopt_role_nodes(model);
  document::normalize_epi_values(model);
  out.text = document::render_document_text(model);
  model.rewritten = false;
  model.roles_repaired = false;
  return out;
}

base::Result<void> bump_revision(OpenDocument& doc) {
  if (doc.revision >= kMaxSafeInteger) return base::fail(std::string(kRevisionExhausted));
  ++doc.revision;
  return {};
}

const document::Node* find_node(const document::Document& doc, std::string_view id) { return doc.node(id); }

base::Result<void> check_model_invariants(const document::Document& model, std::string_view id,
                                          std::string_view what) {
  if (model.node(id) != nullptr) return {};
  const std::string needle = fmt::format("rv:{}", id);
  std::string location;
  for (const auto& nid : model.subtree_ids(document::kRootId)) {
    const document::Node* node = model.node(nid);
    if (node != nullptr && node->body.view().find(needle) != std::string_view::npos) {
      location = fmt::format(" in 「{}」", node->title);
      break;
    }
  }
  return base::fail_rv("verb-invariant",
                       fmt::format("{}: would land inside a fence, comment or raw block left open{}", what, location));
}

base::Result<SpecialNode> ensure_special_nodes(const document::Document& model, document::NodeRole role,
                                               std::string_view title, std::string_view root_title,
                                               const document::IdSource& ids) {
  if (auto existing = document::find_role_node(model, role)) {
    return SpecialNode{*existing, model, false};
  }
  document::Document copy = model;
  const std::string parent_id = copy.title_node_id();
  document::Node* parent = copy.node(parent_id);
  if (parent == nullptr) return base::fail_rv("verb-invariant", "missing title node");
  uint8_t level = 0;
  const document::Node* last = parent->children.empty() ? nullptr : copy.node(parent->children.back());
  if (last != nullptr) {
    level = last->level;
  } else {
    level = static_cast<uint8_t>(std::min<int>(parent->level + 1, 6));
  }
  document::Node node;
  node.id = document::fresh_id(ids);
  node.title = std::string(title);
  node.parent = parent_id;
  node.aside = true;
  node.role = role;
  node.level = level;
  document::write_node_marker(node);
  const std::string new_id = node.id;
  parent->children.push_back(new_id);
  document::insert_node(copy, std::move(node));
  document::Document reparsed = document::reparse_model(copy, root_title, std::nullopt, ids);
  const std::string_view what = role == document::NodeRole::Inbox ? "the inbox" : "the graveyard";
  if (auto ok = check_model_invariants(reparsed, new_id, what); !ok) return base::fail(ok.error());
  return SpecialNode{new_id, std::move(reparsed), true};
}

bool document_ref_names_record(const OpenDocument& doc, DocumentSession session,
                               std::string_view canonical_path) {
  return doc.session == session && doc.canonical_path == canonical_path;
}

}  // namespace scrivlane::store
