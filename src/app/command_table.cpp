/*
 * Holds the fixed list of page commands and the table that joins each descriptor with the body
 * serving it. A CommandTable starts as a copy of the list with empty bodies; set_body fills them
 * one at a time, add brings in further commands, and find hands out only entries that can be
 * called. Entries live in a deque and the name index holds plain pointers to them, so entries must
 * not be moved or erased while the index refers to them. There is no locking here, so changes to
 * the table must not overlap with lookups from other threads.
 */
#include "app/command_table.h"

#include <fmt/format.h>

namespace scrivlane::app {

namespace {

using F = CommandFamily;
using R = ResourceKind;
// Short forms for the last column of the list. Only seven rows use A; a row's value decides
// whether its body is run on the delivering thread or as a task.
constexpr CommandRuns S = CommandRuns::Sync;
constexpr CommandRuns A = CommandRuns::Async;

// `v2_lifecycle_transition` also takes the application handle before its states; that handle is
// every wrapper's second argument and cannot be missing.
constexpr CommandDescriptor kCommands[] = {
    // lifecycle (12)
    {"v2_lifecycle_client_hello", F::Lifecycle, {"registry", "document", "shared"}, R::OwnChecks, S},
    {"v2_lifecycle_client_takeover_ack", F::Lifecycle, {"registry", "coordinator", "document"}, R::App, S},
    {"v2_lifecycle_transition", F::Lifecycle, {"registry", "coordinator", "document"}, R::App, S},
    {"v2_lifecycle_transition_status", F::Lifecycle, {"registry", "coordinator", "document"}, R::App, S},
    {"v2_lifecycle_transition_cancel", F::Lifecycle, {"registry", "coordinator", "document"}, R::App, S},
    {"v2_lifecycle_transition_ack", F::Lifecycle, {"registry", "coordinator", "document"}, R::App, S},
    {"v2_lifecycle_emergency_exit", F::Lifecycle, {"registry", "emergency"}, R::App, S},
    {"v2_lifecycle_set_conflict_hold", F::Lifecycle, {"registry", "document"}, R::Session, S},
    {"v2_lifecycle_get_authoritative_state", F::Lifecycle, {"registry", "document"}, R::App, S},
    {"v2_lifecycle_quit_ack", F::Lifecycle, {"registry", "quit"}, R::App, S},
    {"v2_lifecycle_quit_cancel", F::Lifecycle, {"registry", "quit"}, R::App, S},
    {"v2_lifecycle_quit_complete", F::Lifecycle, {"registry", "quit"}, R::App, S},
    // document_mutation (13)
    {"v2_document_mutation_capture_body", F::DocumentMutation, {"registry", "state", "revisions"}, R::Session, S},
    {"v2_document_mutation_capture_title", F::DocumentMutation, {"registry", "state", "discussions", "revisions"},
     R::Session, S},
    {"v2_document_mutation_capture_text", F::DocumentMutation, {"registry", "state"}, R::Session, S},
    {"v2_document_mutation_apply_verb", F::DocumentMutation, {"registry", "state", "discussions"}, R::Session, S},
    {"v2_document_mutation_move_to_graveyard", F::DocumentMutation, {"registry", "state"}, R::Session, S},
    {"v2_document_mutation_undo", F::DocumentMutation, {"registry", "state", "discussions"}, R::Session, S},
    {"v2_document_mutation_redo", F::DocumentMutation, {"registry", "state", "discussions"}, R::Session, S},
    {"v2_document_mutation_save_source", F::DocumentMutation, {"registry", "state"}, R::Session, S},
    {"v2_document_mutation_ack_snapshot", F::DocumentMutation, {"registry", "documentState", "delivery"}, R::Session,
     S},
    {"v2_document_mutation_append_journal", F::DocumentMutation, {"registry"}, R::Document, S},
    {"v2_document_mutation_read_diary", F::DocumentMutation, {}, R::Document, A},
    {"v2_document_mutation_save_asset", F::DocumentMutation, {}, R::Document, A},
    {"v2_document_mutation_read_provenance", F::DocumentMutation, {}, R::Document, A},
    // material (7)
    {"v2_material_list_materials", F::Material, {"registry", "state", "discussions"}, R::Session, S},
    {"v2_material_get_material", F::Material, {"registry", "state"}, R::Session, S},
    {"v2_material_collect_material", F::Material, {"registry", "state"}, R::Session, S},
    {"v2_material_update_material_fields", F::Material, {"registry", "state"}, R::Session, S},
    {"v2_material_reanchor_material", F::Material, {"registry", "state"}, R::Session, S},
    {"v2_material_delete_material", F::Material, {"registry", "state"}, R::Session, S},
    {"v2_material_import_file", F::Material, {}, R::Session, A},
    // proof (4)
    {"v2_proof_check_proof", F::Proof, {}, R::OwnChecks, S},
    {"v2_proof_reload_proof_tables", F::Proof, {"registry"}, R::App, S},
    {"v2_proof_load_proof_ignore", F::Proof, {"registry"}, R::Document, S},
    {"v2_proof_add_proof_ignore", F::Proof, {"registry"}, R::Document, S},
    // compile (3)
    {"v2_compile_compile_document", F::Compile, {"registry", "state"}, R::Session, S},
    {"v2_compile_compiled_text", F::Compile, {"registry", "state"}, R::Session, S},
    {"v2_compile_export_document", F::Compile, {"registry", "state"}, R::Session, S},
    // discussion (12)
    {"v2_discussion_spawn_discussion", F::Discussion, {"clients", "panes", "state", "discussions"}, R::Session, S},
    {"v2_discussion_resume_discussion", F::Discussion, {"clients", "panes", "state", "discussions"}, R::Session, S},
    {"v2_discussion_get_discussion", F::Discussion, {"clients", "panes", "state", "discussions"}, R::Session, S},
    {"v2_discussion_list_discussions", F::Discussion, {"clients", "state", "discussions"}, R::Session, S},
    {"v2_discussion_send_turn", F::Discussion, {"clients", "panes", "state", "discussions"}, R::Session, S},
    {"v2_discussion_distill_discussion", F::Discussion, {"clients", "panes", "state", "discussions"}, R::Session, S},
    {"v2_discussion_close_discussion", F::Discussion, {"clients", "panes", "state", "discussions"}, R::Session, S},
    {"v2_discussion_close_all_discussions", F::Discussion, {"clients", "panes", "state", "discussions"}, R::Session,
     S},
    {"v2_discussion_discard_discussion", F::Discussion, {"clients", "panes", "state", "discussions"}, R::Session, S},
    {"v2_discussion_delete_discussion", F::Discussion, {"clients", "panes", "state", "discussions"}, R::Session, S},
    {"v2_discussion_reanchor_discussion", F::Discussion, {"clients", "panes", "state", "discussions"}, R::Session,
     S},
    {"v2_discussion_stop_turn", F::Discussion, {"clients", "panes", "state", "discussions"}, R::Session, S},
    // inject (4)
    {"v2_inject_claim_inject", F::Inject, {"registry"}, R::Capability, S},
    {"v2_inject_complete_inject", F::Inject, {"registry"}, R::Capability, S},
    {"v2_inject_publish_context", F::Inject, {"registry", "documentState", "shared"}, R::Session, S},
    {"v2_inject_clear_context", F::Inject, {"registry", "documentState", "shared"}, R::Document, S},
    // update (3)
    {"v2_update_check_update", F::Update, {}, R::App, A},
    {"v2_update_get_status", F::Update, {"registry", "coordinator"}, R::App, S},
    {"v2_update_install_update", F::Update, {"registry", "coordinator"}, R::App, A},
    // settings (5)
    {"v2_settings_read", F::Settings, {"registry", "state"}, R::App, S},
    {"v2_settings_write", F::Settings, {"registry", "state"}, R::App, S},
    {"v2_settings_set_api_key", F::Settings, {"registry", "state"}, R::App, S},
    {"v2_settings_list_models", F::Settings, {}, R::App, A},
    {"v2_settings_list_modes", F::Settings, {"registry", "state"}, R::App, S},
    // platform (2)
    {"v2_platform_read_clipboard", F::Platform, {"registry"}, R::App, S},
    {"v2_platform_relaunch", F::Platform, {"registry", "updates", "relaunch"}, R::App, S},
};

}  // namespace

// Measures the used part of `keys` by walking to the first empty slot. {"registry", "quit"} gives
// 2, {} gives 0, and four used keys give 4 because the size bound ends the walk. Keys must
// therefore be filled from the front without gaps: one placed after an empty slot would not be
// seen. The span points into this descriptor and must not outlive it.
std::span<const std::string_view> CommandDescriptor::state_keys() const {
  size_t n = 0;
  while (n < keys.size() && !keys[n].empty()) ++n;
  return {keys.data(), n};
}

// Views the constant list itself, which lives as long as the program. Commands brought in through
// CommandTable::add do not appear here, since they belong to one table only.
std::span<const CommandDescriptor> command_descriptors() { return kCommands; }

// Copies each row into an entry of its own, so that bodies set in one table do not show up in
// another. The index is built in the same pass.
CommandTable::CommandTable() {
  for (const auto& d : kCommands) {
    // A deque leaves references to its elements valid when it grows at the end. With a vector, a
    // later emplace_back could move the entries and leave the pointers in by_name_ dangling.
    Entry& e = entries_.emplace_back(Entry{d, {}});
    // The key is a view of a string literal and needs no storage. emplace does not overwrite, so
    // if two rows had the same name, only the first would be reachable.
    by_name_.emplace(d.name, &e);
  }
}

// Bodies can be set once per command: a second call is refused and the first body stays in place.
// An empty function passes as a body without error but leaves the command unserved, and a later
// call can still set a real one.
base::Result<void> CommandTable::set_body(std::string_view name, CommandBody body) {
  auto it = by_name_.find(name);
  if (it == by_name_.end()) return base::fail(fmt::format("unknown command {}", name));
  if (it->second->body) return base::fail(fmt::format("command {} already has a body", name));
  it->second->body = std::move(body);
  return {};
}

// Checks the name before storing anything, so a refused call leaves the table unchanged. Names
// from the fixed list count as taken even while they have no body.
base::Result<void> CommandTable::add(CommandDescriptor descriptor, CommandBody body) {
  if (by_name_.contains(descriptor.name)) return base::fail(fmt::format("command {} already exists", descriptor.name));
  // Points the descriptor at the table's own copy of the name, so the caller's string may go away
  // afterwards. The deque matters here too: a short string keeps its characters inside the object,
  // and moving it would break the views. The state keys are not copied, so the text behind them
  // must outlive the table.
  descriptor.name = names_.emplace_back(descriptor.name);
  Entry& e = entries_.emplace_back(Entry{descriptor, std::move(body)});
  // The key must be the name in the stored descriptor, which refers to names_, and not the
  // caller's view.
  by_name_.emplace(e.descriptor.name, &e);
  return {};
}

// Treats a name without a body like a name that does not exist, so a caller gets null for both and
// never an entry whose body cannot be called. Use descriptor() to tell the two apart. The pointer
// stays valid as long as the table, since no method removes entries.
const CommandTable::Entry* CommandTable::find(std::string_view name) const {
  auto it = by_name_.find(name);
  if (it == by_name_.end() || !it->second->body) return nullptr;
  return it->second;
}

// Leaves the body out of account, so a command's needs can be looked up before it is served.
const CommandDescriptor* CommandTable::descriptor(std::string_view name) const {
  auto it = by_name_.find(name);
  return it == by_name_.end() ? nullptr : &it->second->descriptor;
}

}  // namespace scrivlane::app
