/*
 * Deletes a discussion in two stages. remove_discussion works under the discussion's engine lock:
 * it checks ownership, cuts the streams, kills the engine and unlinks the file, recording in
 * Removal what it got done. The command then retires the affected panes from that record, even
 * when the removal failed halfway, and only at the end reports the failure.
 */
#include "discussions/commands/delete_discussion.h"

#include <optional>
#include <utility>

#include "base/path.h"
#include "discussions/discussion_error.h"
#include "discussions/discussion_guard.h"
#include "discussions/discussion_store.h"
#include "discussions/engine_ownership.h"
#include "engines/discussion_runtime.h"
#include "engines/engine_binding.h"
#include "platform/durable_file.h"

namespace scrivlane::discussions::commands {

namespace {

// What the removal did, for the retirements that follow it.
struct Removal {
  // Each field is set once its step has happened and is not taken back, so it still holds when a
  // later step fails.
  bool file_removed = false;
  bool streams_cut = false;
  bool engine_stopped = false;
  std::optional<PaneKey> stopped_owner;
};

// "discussion is owned by another pane" when the engine registered for `id` runs for this
// document and does not belong to `owner`; nothing is changed either way.
base::Result<void> check_running_engine(engines::EngineRegistry& registry, std::string_view id, std::string_view source,
                                        const std::optional<PaneKey>& owner) {
  auto engine = registry.get(id);
  if (!engine) return std::unexpected(std::move(engine.error()));
  if (!*engine) return {};
  auto process = (*engine)->process_lock.lock();
  if (process.was_poisoned()) return base::fail("discussion process lock poisoned");
  // The engine may have left the registry between the lookup and the taking of its process lock.
  // One that is no longer current does not block the delete.
  auto current = registry.is_current(id, engine->get());
  if (!current) return std::unexpected(std::move(current.error()));
  // An engine without a discussion attached is refused as well, since it cannot be shown to run
  // for this document.
  if (*current && !((*engine)->discussion && base::same_path((*engine)->discussion->document_path, source) &&
                    engine_owned_by(**engine, owner))) {
    return base::fail("discussion is owned by another pane");
  }
  return {};
}

base::Result<void> remove_discussion(engines::DiscussState& state, std::string_view id, std::string_view source,
                                     const std::optional<PaneKey>& owner, Removal& done) {
  if (auto valid = validate_discussion_id(id); !valid) return valid;
  auto folder = discussions_dir(source);
  if (!folder) return std::unexpected(std::move(folder.error()));
  const std::string path = discussion_file_path(*folder, id);
  auto runtime = engines::discussion_runtime(path);
  auto engine_lock = runtime->engine_lock.lock();
  if (engine_lock.was_poisoned()) return base::fail("discussion engine lock poisoned");

  // This check precedes every change, so a refusal leaves the stop count, the streams and the file
  // as they were.
  if (auto checked = check_running_engine(state.registry, id, source, owner); !checked) return checked;
  runtime->stop_count.fetch_add(1);

  // Streams are closed before the engine is killed, so its end finds no pending distill or discard
  // left to apply.
  for (const engines::LiveEngineBinding& binding : engines::collect_live_engine_bindings(*runtime)) {
    binding.stream_gate->close_and_clear_answer(*binding.discussion, binding.owner_token);
    done.streams_cut = true;
  }

  auto taken = take_engine_if_owned(state.registry, id, source, owner);
  if (!taken) return std::unexpected(std::move(taken.error()));
  if (*taken) {
    auto process = (*taken)->process_lock.lock();  // a poisoned lock is used as it is
    // The owner is noted for the command, which may have to retire a pane other than the calling
    // one.
    if ((*taken)->owner_pane) done.stopped_owner = pane_key_of(*(*taken)->owner_pane);
    (*taken)->kill(*process);
    done.engine_stopped = true;
  }

  auto io = runtime->io_lock.lock();
  if (io.was_poisoned()) return base::fail("discussion io lock poisoned");
  // The tombstone is set before the unlink and under the same io lock, so a save that takes this
  // lock afterwards finds the discussion marked deleted and cannot bring the file back.
  io->deleted = true;
  if (auto removed = platform::unlink_path(path); !removed) {
    // If the file was already gone, the unlink fails but the tombstone stays; it is cleared only
    // when the path still exists.
    if (platform::lstat_path(path)) io->deleted = false;
    return base::fail("rv:write-failed " + removed.error().text());
  }
  done.file_removed = true;
  return {};
}

}  // namespace

ipc::CommandAnswer<std::string> v2_discussion_delete_discussion(
    const ipc::CommandContext& context, const ipc::V2CommandEnvelope<DiscussionPayload>& envelope) {
  const DiscussionPayload& payload = envelope.payload;
  auto call = enter_admitted_discussion_call(context, envelope.caller, payload.session, payload.pane_instance,
                                             payload.discussion, PaneAdmissionKind::Exclusive);
  if (!call) return std::unexpected(std::move(call.error()));
  auto& [states, lease, source, pane, session] = *call;

  const bool was_bound = lease.was_bound();
  // An empty owner stands for a claim, which may stop an engine whichever pane owns it. A bound
  // pane must own the engine itself.
  const std::optional<PaneKey> owner = was_bound ? std::optional<PaneKey>(pane) : std::nullopt;
  Removal done;
  auto removed = remove_discussion(*states.discussions, payload.discussion, source, owner, done);

  // A claim serves this one call and ends even when the delete is refused; a bound pane survives a
  // refusal.
  if (!was_bound) states.panes->retire_pane(pane);
  (void)lease.drop();
  if (done.file_removed || done.streams_cut || done.engine_stopped) {
    states.panes->retire_discussion(session, payload.discussion);
    if (done.stopped_owner) {
      // The engine's owner may belong to a different session than the caller, whose panes the call
      // above does not reach.
      if (done.stopped_owner->session != session) {
        states.panes->retire_discussion(done.stopped_owner->session, payload.discussion);
      }
      states.panes->retire_pane(*done.stopped_owner);
    }
  }
  // Reported last, so that a failed unlink after a killed engine still retires the panes that
  // engine served.
  if (!removed) return std::unexpected(ipc::CommandFailure{discussion_error_to_wire(std::move(removed.error()))});
  return std::string("null");
}

}  // namespace scrivlane::discussions::commands
