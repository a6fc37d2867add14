/*
 * Creates a discussion in two phases. While DocState is held, the pane is admitted and anchor_of
 * takes everything needed from the open document; after the release, create works from that
 * Anchored value alone. It makes the record, launches the engine, saves the file and notes the
 * spawn in the journal, in that order. The admission ticket ties the phases together: the outcome,
 * good or bad, is registered with it, which is what lets a repeated request get the same answer.
 */
#include "discussions/commands/spawn_discussion.h"

#include <optional>
#include <utility>

#include "base/time.h"
#include "base/ulid.h"
#include "discussions/commands/custom_mode.h"
#include "discussions/commands/engine_host_of.h"
#include "discussions/discussion_error.h"
#include "discussions/discussion_guard.h"
#include "discussions/discussion_store.h"
#include "discussions/discussion_summary.h"
#include "discussions/engine_ownership.h"
#include "discussions/stop_discussion_engine.h"
#include "document/reader_markdown.h"
#include "engines/discussion_persistence.h"
#include "engines/discussion_prompts.h"
#include "engines/discussion_runtime.h"
#include "engines/engine_launch.h"
#include "engines/engine_stream_end.h"
#include "journal/journal_append.h"
#include "journal/journal_event.h"
#include "settings/agent_settings_file.h"

namespace scrivlane::discussions::commands {

namespace {

using Outcome = std::expected<DiscussionSummary, ipc::V2CommandError>;

// What the spawn took from the open document while it held DocState.
struct Anchored {
  // Path of the document's source; the discussions folder and the journal are found from it.
  std::string source;
  std::string anchor_title;
  // Appended to the persona prompt to form the engine's system prompt.
  std::string context;
};

constexpr std::string_view kReverseOutlineHeading = "\n\nCompiled text of the subtree (what a reader sees):\n\n";

// The reader's text of the anchor's subtree: the document with the root's body emptied and the
// anchor as its only child. For the root itself that is the whole document, compiled as it is
// (making the root its own child would give the compiler a cycle).
std::string compiled_subtree(const document::Document& doc, const std::string& anchor) {
  if (anchor == "root") return document::compile_markdown(doc).text;
  document::Document copy = doc;  // shares its nodes; each changed node is copied on write
  if (document::Node* root = copy.node("root")) {
    // With the anchor as the root's single child, the other sections stay in the copy but can no
    // longer be reached from the root, so the compiler leaves them out. Emptying the body drops
    // the root's own introduction.
    root->body = {};
    root->children = {anchor};
  }
  // Keeps the parent link in step with the new child list when the anchor was nested deeper.
  if (document::Node* node = copy.node(anchor)) node->parent = "root";
  return document::compile_markdown(copy).text;
}

base::Result<Anchored> anchor_of(const store::OpenDocument& open, const SpawnDiscussionPayload& payload) {
  const document::Node* node = open.model.node(payload.anchor);
  if (node == nullptr) return base::fail("unknown node " + payload.anchor);
  Anchored out{open.source_path, node->title, {}};
  // A missing selection stays distinct from an empty one: nullopt for the first, a view of length
  // zero for the second. The view points into the payload, which outlives the call.
  std::optional<std::string_view> selection;
  if (payload.selection) selection = *payload.selection;
  out.context = engines::passage_context(open.model, payload.anchor, payload.mode, selection);
  if (payload.mode == "reverse-outline") {
    out.context += kReverseOutlineHeading;
    out.context += compiled_subtree(open.model, payload.anchor);
  }
  return out;
}

struct EngineChoice {
  std::string engine;
  settings::Slot slot;
};

// Maps the configured agent and a slot word to an engine and its model slot. Just "chat" takes the
// chat slot; "research", "reverse-outline" and every other word take the research slot.
EngineChoice choose_engine(const settings::AgentSettings& s, std::string_view slot_word) {
  const bool chat = slot_word == "chat";
  auto pick = [chat](const auto& profile) { return chat ? profile.chat : profile.research; };
  switch (s.agent) {
    case settings::AgentKind::Codex:
      return {"codex-v1", pick(s.codex)};
    case settings::AgentKind::AnthropicApi:
      return {"anthropic-api-v1", pick(s.anthropic)};
    case settings::AgentKind::OpenaiCompatible:
      return {"openai-compatible-v1", pick(s.openai)};
    case settings::AgentKind::ClaudeCode:
      // Leaves the switch for the return below it, which also answers for a value outside the
      // listed kinds.
      break;
  }
  return {"tovrena-v1", pick(s.claude_code)};
}

// Loads the settings and rewrites a failure as a spawn error. A failure with code "read-failed"
// and no detail becomes "rv:discussion-spawn-failed settings: read-failed ", with the space at the
// end.
base::Result<settings::AgentSettings> agent_settings() {
  auto settings_failure = [](const ipc::V2CommandError& e) {
    return base::Error("rv:discussion-spawn-failed settings: " + e.code + " " + e.detail.value_or(""));
  };
  auto path = settings::agent_settings_path("read-failed");
  if (!path) return std::unexpected(settings_failure(path.error()));
  auto loaded = settings::load_agent_settings(*path);
  if (!loaded) return std::unexpected(settings_failure(loaded.error()));
  return std::move(*loaded);
}

// The record as spawned, before its first save.
base::Result<record::DiscussionFile> new_record(const SpawnDiscussionPayload& payload, const Anchored& anchored) {
  record::DiscussionFile file;
  file.id = base::new_ulid();
  file.anchor = payload.anchor;
  file.anchor_title = anchored.anchor_title;
  file.mode = payload.mode;
  file.state = "open";
  // One reading of the clock serves both fields, so a new record starts with equal times.
  file.created_at = file.updated_at = base::now_utc_timestamp();
  auto loaded = agent_settings();
  if (!loaded) return std::unexpected(std::move(loaded.error()));
  std::string slot_word = payload.mode;
  // The prefix "custom:" has 7 characters, so "custom:Z" looks up the mode Z. The slot from the
  // mode file then replaces the mode name as slot word, and the instructions are copied into the
  // record.
  if (payload.mode.starts_with("custom:")) {
    auto mode = read_custom_mode(std::string_view(payload.mode).substr(7));
    if (!mode) return std::unexpected(std::move(mode.error()));
    slot_word = mode->slot;
    file.custom = record::CustomSnapshot{mode->instructions, mode->web, mode->slot};
  }
  EngineChoice choice = choose_engine(*loaded, slot_word);
  file.engine = std::move(choice.engine);
  file.model = std::move(choice.slot.model);
  // An empty effort leaves the field unset, so the saved record has no effort entry.
  if (!choice.slot.effort.empty()) file.effort = std::move(choice.slot.effort);
  return file;
}

// Steps from the record to the saved, journaled and running discussion.
base::Result<DiscussionSummary> create(const engines::EngineHost& host, const SpawnDiscussionPayload& payload,
                                       const Anchored& anchored, const PaneKey& pane) {
  // Settings, custom mode and folder are settled first; a failure in any of them returns before a
  // runtime or an engine exists.
  auto file = new_record(payload, anchored);
  if (!file) return std::unexpected(std::move(file.error()));
  auto folder = discussions_dir(anchored.source);
  if (!folder) return std::unexpected(std::move(folder.error()));
  const std::string path = discussion_file_path(*folder, file->id);
  auto runtime = engines::discussion_runtime(path);
  auto live = std::make_shared<engines::LiveDiscussion>(path, anchored.source, *file);
  *runtime->live.lock() = live;
  const std::string system_prompt = engines::persona_prompt(*file) + anchored.context;

  // Held until the function returns, so other work under this discussion's engine lock waits until
  // the engine is launched, saved and journaled.
  auto engine_lock = runtime->engine_lock.lock();
  if (engine_lock.was_poisoned()) return base::fail("discussion engine lock poisoned");
  auto token = engines::launch_engine(host, live, system_prompt, std::nullopt, origin_of(pane), std::nullopt);
  if (!token) return std::unexpected(std::move(token.error()));
  // The launch comes before the first save so that a failed launch leaves no file. The price is
  // this branch: when the save fails, the engine launched under this token has to be finished, or
  // it would run without a record.
  if (auto saved = engines::persist_discussion(*live); !saved) {
    engines::finish_engine_exit(*host.discuss, file->id, *token);
    return std::unexpected(std::move(saved.error()));
  }
  nlohmann::json extra = {{"discussion", file->id}, {"mode", file->mode}};
  const nlohmann::json event = journal::make_journal_event("discuss-spawn", file->anchor, std::move(extra));
  // Best effort: a journal that cannot be written does not fail the spawn.
  journal::append_journal_best_effort(anchored.source, std::span<const nlohmann::json>(&event, 1));
  // Built from the record as made here, not from the live one, which the running engine may
  // already have changed.
  return DiscussionSummary::from_file(*file, true);
}

}  // namespace

ipc::CommandAnswer<std::string> v2_discussion_spawn_discussion(
    const ipc::CommandContext& context, const ipc::V2CommandEnvelope<SpawnDiscussionPayload>& envelope) {
  auto states = DiscussionStates::fetch(context, true);
  if (!states) return std::unexpected(ipc::CommandFailure{std::move(states.error())});
  const SpawnDiscussionPayload& payload = envelope.payload;
  auto call = enter_discussion_call(context, *states, envelope.caller, payload.session, &payload.pane_instance);
  if (!call) return std::unexpected(std::move(call.error()));
  const PaneKey pane = *call->pane;
  // No discussion id is given, since none exists yet; the request key is what recognises a repeat.
  auto ticket =
      admit_discussion_pane(*states->panes, pane, PaneRequestKind::Spawn, payload.request_key(), std::nullopt);
  if (!ticket) return std::unexpected(ipc::CommandFailure{std::move(ticket.error())});
  // A ticket that was not admitted starts no work. Joining can mean waiting for the first
  // request's slow launch, so the document is released before the registry is asked.
  if (!std::holds_alternative<PaneAdmission::Admitted>(ticket->value)) {
    call->release_document();
    return reply_discussion_summary(register_discussion_pane(
        *states->panes, std::move(*ticket), std::unexpected(ipc::V2CommandError::of("pane-instance-conflict"))));
  }
  // Must run before the release: the open document may change or close afterwards.
  auto anchored = anchor_of(*call->doc->open(), payload);
  call->release_document();

  // A starting value; both branches below replace it.
  Outcome outcome = std::unexpected(ipc::V2CommandError::of("discussion-failed"));
  if (!anchored) {
    outcome = std::unexpected(discussion_error_to_wire(std::move(anchored.error())));
  } else {
    auto created = create(engine_host_of(context), payload, *anchored, pane);
    outcome = created ? check_discussion_record(std::move(*created))
                      : Outcome(std::unexpected(discussion_error_to_wire(std::move(created.error()))));
  }
  std::optional<std::string> spawned_id;
  // Taken before the outcome is moved into the registry, because the id is needed if the
  // registration is refused.
  if (outcome) spawned_id = outcome->id;
  auto reply = register_discussion_pane(*states->panes, std::move(*ticket), std::move(outcome));
  // The discussion was created but its pane or session is gone, so nobody would own the engine.
  if (!reply && spawned_id) {
    (void)stop_discussion_engine(*states->discussions, anchored->source, *spawned_id, pane);
  }
  return reply_discussion_summary(std::move(reply));
}

}  // namespace scrivlane::discussions::commands
