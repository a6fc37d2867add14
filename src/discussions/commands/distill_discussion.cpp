/*
 * Ends a discussion under an outcome, with a closing summary if an engine can be asked for one.
 * Both commands go through run_discussion_command, which admits the pane and calls
 * close_discussion; that first tries close_running on a registered engine and otherwise
 * close_stored. The discussion's engine lock is held over the whole attempt, with the process lock
 * and then the close lock taken inside it on the running road. Success means the close is under
 * way or settled, so a caller can't take it as proof that the record is already closed.
 */
#include "discussions/commands/distill_discussion.h"

#include <optional>
#include <utility>

#include "discussions/commands/engine_host_of.h"
#include "discussions/discussion_closing.h"
#include "discussions/discussion_error.h"
#include "discussions/discussion_guard.h"
#include "discussions/discussion_store.h"
#include "discussions/engine_ownership.h"
#include "discussions/live_discussion_handle.h"
#include "engines/discussion_events.h"
#include "engines/discussion_prompts.h"
#include "engines/discussion_runtime.h"
#include "engines/engine_launch.h"
#include "engines/engine_stream_end.h"
#include "engines/engine_turns.h"
#include "engines/pending_close.h"
#include "engines/session_recovery.h"

namespace scrivlane::discussions::commands {

namespace {

// The live road, under the engine's process lock: false when the engine is no longer the
// registered one.
base::Result<bool> close_running(engines::EngineRegistry& registry, engines::EngineProcess& engine, std::string_view id,
                                 std::string_view outcome, const PaneKey& pane) {
  // The engine was fetched from the registry before this lock was held, so its registration is
  // checked again here. Without that, the closing request could go to an engine that has been
  // replaced meanwhile.
  auto process = engine.process_lock.lock();
  if (process.was_poisoned()) return base::fail("discussion process lock poisoned");
  auto current = registry.is_current(id, &engine);
  if (!current) return std::unexpected(std::move(current.error()));
  if (!*current) return false;
  // An engine with no discussion or no owner pane is refused like one of another pane, before any
  // close is recorded.
  if (!engine.discussion || !engine.owner_pane || !engine_owned_by(engine, pane)) {
    return base::fail("discussion is owned by another pane");
  }
  auto close = engine.discussion->close.lock();
  if (close.was_poisoned()) return base::fail("discussion close lock poisoned");
  // The first outcome stands: a discard that arrives while a distill is pending is refused and
  // doesn't overwrite it.
  if (close->has_value()) return base::fail("discussion is closing");
  *close = engines::PendingClose{std::string(outcome), origin_of(pane), engine.owner_token};
  // The close lock stays held across the send, and a failed send resets the close before letting
  // go. Whoever takes the lock next sees either a close whose request went out or none, so a later
  // attempt isn't refused as already closing.
  if (auto sent = engines::send_user_turn(engine, *process, engines::kClosingRequest); !sent) {
    close->reset();
    return std::unexpected(std::move(sent.error()));
  }
  return true;
}

// Reaching an engine for the close of a discussion that has none running: true when the closing
// request is on its way.
bool reach_engine(const engines::EngineHost& host, const std::shared_ptr<engines::LiveDiscussion>& live,
                  const record::DiscussionFile& record, const PaneKey& pane) {
  // A stored session is tried first, even when there are turns. If its launch fails the turns are
  // not replayed instead: false goes back and the caller settles the close.
  if (record.session_id) {
    auto token = engines::launch_engine(host, live, engines::persona_prompt(record), record.session_id, origin_of(pane),
                                        std::nullopt);
    if (!token) return false;
    return request_closing_summary(*host.discuss, record.id, *token).has_value();
  }
  // With neither a session nor turns there is nothing to continue or replay.
  if (record.turns.empty()) return false;
  return engines::recover_discussion_engine(host, live, origin_of(pane), std::nullopt).has_value();
}

// The order is copy, mark, reach, settle. The closed event is sent from here only when no engine
// was reached; otherwise the engine's answer brings it later.
base::Result<void> close_stored(const engines::EngineHost& host, std::string_view folder, std::string_view id,
                                std::string_view source, std::string_view outcome, const PaneKey& pane) {
  auto found = live_discussion_handle(folder, source, id);
  if (!found) return std::unexpected(std::move(found.error()));
  std::shared_ptr<engines::LiveDiscussion> live = std::move(*found);
  // A copy is used so that the record lock is released before marking and launching, which work on
  // the same live discussion.
  record::DiscussionFile copy;
  {
    auto record = live->record.lock();
    if (record.was_poisoned()) return base::fail("discussion lock poisoned");
    copy = *record;
  }
  // The mark precedes the launch because a reached engine has to find the pending close to bind
  // it. A failure here returns before any engine is started.
  if (auto marked = mark_discussion_closing(*live, outcome, pane); !marked) return marked;
  if (reach_engine(host, live, copy, pane)) return {};
  // Settling comes before the event, so a failed save returns its error and the pane is not told
  // of a close that didn't happen.
  if (auto settled = clear_discussion_closing(*live, outcome); !settled) return settled;
  base::Json event = {{"id", std::string(id)}, {"kind", "closed"}, {"state", std::string(outcome)}};
  engines::emit_discussion_event(*host.events, std::move(event), origin_of(pane));
  return {};
}

base::Result<void> close_discussion(const engines::EngineHost& host, std::string_view id, std::string_view source,
                                    std::string_view outcome, const PaneKey& pane) {
  // The id becomes part of a file path below, so it is checked first.
  if (auto valid = validate_discussion_id(id); !valid) return valid;
  auto folder = discussions_dir(source);
  if (!folder) return std::unexpected(std::move(folder.error()));
  const std::string path = discussion_file_path(*folder, id);
  auto runtime = engines::discussion_runtime(path);
  // Held until return, launch included, so two closes of the same discussion run one after the
  // other.
  auto engine_lock = runtime->engine_lock.lock();
  if (engine_lock.was_poisoned()) return base::fail("discussion engine lock poisoned");
  if (engines::is_discussion_deleted(path)) return base::fail("discussion was deleted");
  auto engine = host.discuss->registry.get(id);
  if (!engine) return std::unexpected(std::move(engine.error()));
  if (*engine) {
    auto closing = close_running(host.discuss->registry, **engine, id, outcome, pane);
    if (!closing) return std::unexpected(std::move(closing.error()));
    // False means the engine lost its registration after the lookup above; the close then goes on
    // as if none were running.
    if (*closing) return {};
  }
  return close_stored(host, *folder, id, source, outcome, pane);
}

}  // namespace

ipc::CommandAnswer<std::string> run_discussion_command(const ipc::CommandContext& context,
                                                       const ipc::V2CommandEnvelope<DiscussionPayload>& envelope,
                                                       std::string_view outcome) {
  const DiscussionPayload& payload = envelope.payload;
  auto call = enter_admitted_discussion_call(context, envelope.caller, payload.session, payload.pane_instance,
                                             payload.discussion, PaneAdmissionKind::Shared);
  if (!call) return std::unexpected(std::move(call.error()));
  auto& [states, lease, source, pane, session] = *call;

  // The lease covers the whole close and is dropped before the result is looked at, on success and
  // failure alike.
  auto closed = close_discussion(engine_host_of(context), payload.discussion, source, outcome, pane);
  (void)lease.drop();
  if (!closed) return std::unexpected(ipc::CommandFailure{discussion_error_to_wire(std::move(closed.error()))});
  // This is the JSON text null, given also while the summary is still to come.
  return std::string("null");
}

ipc::CommandAnswer<std::string> v2_discussion_distill_discussion(
    const ipc::CommandContext& context, const ipc::V2CommandEnvelope<DiscussionPayload>& envelope) {
  return run_discussion_command(context, envelope, "distilled");
}

ipc::CommandAnswer<std::string> v2_discussion_discard_discussion(
    const ipc::CommandContext& context, const ipc::V2CommandEnvelope<DiscussionPayload>& envelope) {
  return run_discussion_command(context, envelope, "discarded");
}

}  // namespace scrivlane::discussions::commands
