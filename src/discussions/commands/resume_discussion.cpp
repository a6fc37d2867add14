/*
 * Gives a discussion to the calling pane with an engine running for it. The command admits the
 * pane while it holds the document, releases the document, calls resume(), and registers the
 * outcome with the admission ticket. Under the discussion's engine lock, resume() either passes a
 * registered engine to the new pane through hand_over() or launches one through start_engine(). If
 * the final reply is an error although an engine is running, that engine is stopped again.
 */
#include "discussions/commands/resume_discussion.h"

#include <optional>
#include <utility>

#include "base/path.h"
#include "discussions/commands/engine_host_of.h"
#include "discussions/discussion_error.h"
#include "discussions/discussion_guard.h"
#include "discussions/discussion_store.h"
#include "discussions/discussion_summary.h"
#include "discussions/engine_ownership.h"
#include "discussions/live_discussion_handle.h"
#include "discussions/stop_discussion_engine.h"
#include "engines/discussion_persistence.h"
#include "engines/discussion_prompts.h"
#include "engines/discussion_runtime.h"
#include "engines/engine_launch.h"
#include "engines/engine_stream_end.h"
#include "engines/session_recovery.h"
#include "journal/journal_append.h"
#include "journal/journal_event.h"

namespace scrivlane::discussions::commands {

namespace {

// Engines that start afresh every time; every other engine continues a stored session.
bool continues_sessions(std::string_view engine) {
  // A name not listed here counts as continuing its session, so a new engine that cannot do so has
  // to be added.
  return engine != "codex-v1" && engine != "anthropic-api-v1" && engine != "openai-compatible-v1";
}

// The hand-over of the engine registered for `id`: none when it is no longer the registered one.
// `previous` receives the pane that had it, to be retired once the engine's locks are released.
base::Result<std::optional<DiscussionSummary>> hand_over(engines::EngineRegistry& registry,
                                                         const std::shared_ptr<engines::EngineProcess>& engine,
                                                         std::string_view id, std::string_view source,
                                                         const PaneKey& pane, std::optional<PaneKey>& previous) {
  // Held until the return, so the registration check, the closing check and the change of owner
  // form one step for others that take this lock.
  auto process = engine->process_lock.lock();
  if (process.was_poisoned()) return base::fail("discussion process lock poisoned");
  auto current = registry.is_current(id, engine.get());
  if (!current) return std::unexpected(std::move(current.error()));
  // The empty optional makes resume() go on to start_engine().
  if (!*current) return std::optional<DiscussionSummary>();
  engines::LiveDiscussion* live = engine->discussion.get();
  // Only the document has to match. An engine owned by another pane is not refused, since taking
  // it over is the purpose of this function.
  if (live == nullptr || !base::same_path(live->document_path, source)) {
    return base::fail("discussion belongs to another document");
  }
  {
    auto close = live->close.lock();
    if (close.was_poisoned()) return base::fail("discussion close lock poisoned");
    if (close->has_value()) return base::fail("discussion is closing");
  }
  const engines::V2OriginWire owner = origin_of(pane);
  // When the pane already owns the engine nothing changes and `previous` stays empty; otherwise
  // resume() would retire the very pane that is calling.
  if (engine->owner_pane != owner) {
    {
      // `event_owner` keeps a second copy of the owner behind its own lock, so it is changed
      // together with `owner_pane`.
      auto events = engine->event_owner->origin.lock();
      if (!events.was_poisoned()) *events = owner;
    }
    if (engine->owner_pane) previous = pane_key_of(*engine->owner_pane);
    engine->owner_pane = owner;
  }
  auto record = live->record.lock();
  if (record.was_poisoned()) return base::fail("discussion lock poisoned");
  return std::optional<DiscussionSummary>(DiscussionSummary::from_file(*record, true));
}

// A new engine for the stored discussion.
base::Result<DiscussionSummary> start_engine(const engines::EngineHost& host, std::string_view folder,
                                             std::string_view id, std::string_view source, const PaneKey& pane) {
  auto found = live_discussion_handle(folder, source, id);
  if (!found) return std::unexpected(std::move(found.error()));
  std::shared_ptr<engines::LiveDiscussion> live = std::move(*found);
  {
    auto close = live->close.lock();
    if (close.was_poisoned()) return base::fail("discussion close lock poisoned");
    if (close->has_value()) return base::fail("discussion is closing");
  }
  // A discarded discussion is reopened; what it was is kept to put back when the start fails.
  std::optional<std::pair<std::string, std::optional<std::string>>> reopened;
  record::DiscussionFile copy;
  {
    auto record = live->record.lock();
    if (record.was_poisoned()) return base::fail("discussion lock poisoned");
    if (record->state == "discarded") {
      // For a record discarded at time T, the pair ("discarded", T) is kept while the record
      // becomes "open" with no closing time. Other states are left as they are and `reopened`
      // stays empty.
      reopened.emplace(record->state, record->closed_at);
      record->state = "open";
      record->closed_at.reset();
    }
    // Taken after the reopening, so the summary shows the open state. The launch, the journal
    // entry and the summary use this copy, and the record lock need not be held while the engine
    // starts.
    copy = *record;
  }
  // Restores the in-memory record only, and does nothing when the discussion was not reopened. A
  // caller that has already saved the open state must save again.
  auto put_back = [&] {
    if (!reopened) return;
    auto record = live->record.lock();
    if (record.was_poisoned()) return;
    record->state = reopened->first;
    record->closed_at = reopened->second;
  };
  // The open state is saved before the launch, so a failed save returns before any engine is
  // started.
  if (auto saved = engines::persist_discussion(*live); !saved) {
    put_back();
    return std::unexpected(std::move(saved.error()));
  }
  base::Result<void> started;
  // Both conditions are needed to continue a session. A "codex-v1" record goes to recovery even
  // with a session id, and so does a session-keeping engine whose record has no id yet.
  if (continues_sessions(copy.engine) && copy.session_id) {
    auto token = engines::launch_engine(host, live, engines::persona_prompt(copy), copy.session_id, origin_of(pane),
                                        std::nullopt);
    if (!token) started = std::unexpected(std::move(token.error()));
  } else {
    started = engines::recover_discussion_engine(host, live, origin_of(pane), std::nullopt);
  }
  if (!started) {
    // By now the file has the open state, so the old state is restored in memory and then saved.
    // The launch error is what the caller gets, whatever comes of that save.
    if (reopened) {
      put_back();
      engines::save_discussion_quietly(*live);
    }
    return std::unexpected(std::move(started.error()));
  }
  nlohmann::json extra = {{"discussion", copy.id}};
  const nlohmann::json event = journal::make_journal_event("discuss-resume", copy.anchor, std::move(extra));
  // The engine is already running, so a journal entry that cannot be written does not fail the
  // resume.
  journal::append_journal_best_effort(source, std::span<const nlohmann::json>(&event, 1));
  return DiscussionSummary::from_file(copy, true);
}

// The engine lock is held from the deletion check to the end of the start or hand-over. Two
// resumes of the same discussion therefore run one after the other, and the second looks in the
// registry only after the first is done.
base::Result<DiscussionSummary> resume(const engines::EngineHost& host, DiscussionPaneRegistry& panes,
                                       std::string_view id, std::string_view source, const PaneKey& pane) {
  if (auto valid = validate_discussion_id(id); !valid) return std::unexpected(std::move(valid.error()));
  auto folder = discussions_dir(source);
  if (!folder) return std::unexpected(std::move(folder.error()));
  const std::string path = discussion_file_path(*folder, id);
  auto runtime = engines::discussion_runtime(path);
  auto engine_lock = runtime->engine_lock.lock();
  if (engine_lock.was_poisoned()) return base::fail("discussion engine lock poisoned");
  if (engines::is_discussion_deleted(path)) return base::fail("discussion was deleted");

  auto engine = host.discuss->registry.get(id);
  if (!engine) return std::unexpected(std::move(engine.error()));
  if (*engine) {
    std::optional<PaneKey> previous;
    auto handed = hand_over(host.discuss->registry, *engine, id, source, pane, previous);
    if (!handed) return std::unexpected(std::move(handed.error()));
    if (*handed) {
      // hand_over() has returned, so the engine's process lock is free before the pane registry is
      // entered.
      if (previous) panes.retire_pane(*previous);
      return std::move(**handed);
    }
  }
  return start_engine(host, *folder, id, source, pane);
}

}  // namespace

ipc::CommandAnswer<std::string> v2_discussion_resume_discussion(
    const ipc::CommandContext& context, const ipc::V2CommandEnvelope<ResumeDiscussionPayload>& envelope) {
  auto states = DiscussionStates::fetch(context, true);
  if (!states) return std::unexpected(ipc::CommandFailure{std::move(states.error())});
  const ResumeDiscussionPayload& payload = envelope.payload;
  auto call = enter_discussion_call(context, *states, envelope.caller, payload.session, &payload.pane_instance);
  if (!call) return std::unexpected(std::move(call.error()));
  const PaneKey pane = *call->pane;
  auto ticket =
      admit_discussion_pane(*states->panes, pane, PaneRequestKind::Resume, payload.request_key(), payload.discussion);
  if (!ticket) return std::unexpected(ipc::CommandFailure{std::move(ticket.error())});
  // A ticket of another kind starts no engine. It goes straight to register_discussion_pane(),
  // with "pane-instance-conflict" as the outcome passed along.
  if (!std::holds_alternative<PaneAdmission::Admitted>(ticket->value)) {
    call->release_document();
    return reply_discussion_summary(register_discussion_pane(
        *states->panes, std::move(*ticket), std::unexpected(ipc::V2CommandError::of("pane-instance-conflict"))));
  }
  const std::string source = call->source_path;
  call->release_document();

  const engines::EngineHost host = engine_host_of(context);
  auto resumed = resume(host, *states->panes, payload.discussion, source, pane);
  // Kept apart from `outcome`, because the record check below can refuse a discussion whose engine
  // has just started.
  const bool engine_running = resumed.has_value();
  std::expected<DiscussionSummary, ipc::V2CommandError> outcome =
      resumed ? check_discussion_record(std::move(*resumed))
              : std::unexpected(discussion_error_to_wire(std::move(resumed.error())));
  auto reply = register_discussion_pane(*states->panes, std::move(*ticket), std::move(outcome));
  // Without this, an engine would keep running for a pane that was told the resume failed. A
  // record in the state "archived", for example, can get its engine started and is then refused by
  // the check. The result of the stop is ignored, so the caller still sees the first error.
  if (!reply && engine_running) {
    (void)stop_discussion_engine(*states->discussions, source, payload.discussion, pane);
  }
  return reply_discussion_summary(std::move(reply));
}

}  // namespace scrivlane::discussions::commands
