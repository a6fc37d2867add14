/*
 * Stops the turn that a discussion's engine is streaming and answers with a small JSON object. The
 * command admits the caller first, then passes the id with the admitted source and pane to
 * halt_turn, which holds the discussion's engine lock and the engine's process lock to its end and
 * takes the close, gate and registry locks one after another inside them. Every check that can
 * refuse comes before the first change, so a refused call leaves the engine as it was.
 */
#include "discussions/commands/stop_turn.h"

#include <optional>
#include <utility>

#include "base/json_writer.h"
#include "base/path.h"
#include "discussions/discussion_error.h"
#include "discussions/discussion_guard.h"
#include "discussions/discussion_store.h"
#include "discussions/engine_ownership.h"
#include "engines/discussion_events.h"
#include "engines/discussion_runtime.h"
#include "ipc/shell_event_emitter.h"

namespace scrivlane::discussions::commands {

namespace {

// The default value means nothing was stopped. A stop whose event got no number is halted with an
// empty event_seq, so the two fields must be read separately.
struct Halt {
  bool halted = false;
  std::optional<uint64_t> event_seq;
};

base::Result<Halt> halt_turn(ipc::EventEmitter& app, engines::DiscussState& state, std::string_view id,
                             std::string_view source, const PaneKey& pane) {
  if (auto valid = validate_discussion_id(id); !valid) return std::unexpected(std::move(valid.error()));
  auto folder = discussions_dir(source);
  if (!folder) return std::unexpected(std::move(folder.error()));
  auto runtime = engines::discussion_runtime(discussion_file_path(*folder, id));
  auto engine_lock = runtime->engine_lock.lock();
  if (engine_lock.was_poisoned()) return base::fail("discussion engine lock poisoned");

  auto found = state.registry.get(id);
  if (!found) return std::unexpected(std::move(found.error()));
  if (!*found) return Halt{};
  engines::EngineProcess& engine = **found;
  auto process = engine.process_lock.lock();
  if (process.was_poisoned()) return base::fail("discussion process lock poisoned");
  // The engine was looked up before its process lock was held, and it may have left the registry
  // while this call waited for the lock. The second look compares by address.
  auto current = state.registry.is_current(id, &engine);
  if (!current) return std::unexpected(std::move(current.error()));
  if (!*current) return Halt{};
  if (!engine.discussion || !base::same_path(engine.discussion->document_path, source) || !engine.owner_pane ||
      !engine_owned_by(engine, pane)) {
    return base::fail("discussion is owned by another pane");
  }
  {
    // The close lock is held for this check only and is released before the gate is taken.
    auto close = engine.discussion->close.lock();
    if (close.was_poisoned()) return base::fail("discussion close lock poisoned");
    if (close->has_value()) return base::fail("discussion is closing");
  }

  Halt halt;
  {
    // The gate stays locked from the test until it is set, so two holders cannot both find it open
    // and send two "halted" events.
    auto gate = engine.stream_gate->closed.lock();
    if (gate.was_poisoned()) return base::fail("discussion stream gate poisoned");
    if (*gate || !engine.watch_state->turn_in_flight()) return Halt{};
    // The turn under way is not committed yet, so a committed revision of 4 gives 5.
    const uint64_t revision = engines::next_turn_revision(*engine.discussion->committed_turn_revision);
    base::Json event = {{"id", std::string(id)},
                        {"kind", "halted"},
                        {"reason", "stopped"},
                        {"silentSeconds", engine.watch_state->silent_seconds()},
                        {"__v2TurnRevision", revision}};
    auto owner = engines::current_stream_origin(*engine.event_owner);
    // The event goes out before the gate is set. An empty result does not end the stop.
    halt.event_seq = engines::emit_discussion_event(app, std::move(event), owner);
    *gate = true;
  }
  engine.watch_state->close();
  halt.halted = true;
  {
    auto map = state.registry.lock();  // taken even when poisoned
    // The address is compared again so that an entry for another engine under the same id would be
    // kept.
    if (engines::EngineRegistry::lookup(*map, id).get() == &engine) engines::EngineRegistry::remove(*map, id);
  }
  // kill is given the process guard held since before the ownership check.
  engine.kill(*process);
  return halt;
}

}  // namespace

ipc::CommandAnswer<std::string> v2_discussion_stop_turn(const ipc::CommandContext& context,
                                                        const ipc::V2CommandEnvelope<DiscussionPayload>& envelope) {
  const DiscussionPayload& payload = envelope.payload;
  auto call = enter_admitted_discussion_call(context, envelope.caller, payload.session, payload.pane_instance,
                                             payload.discussion, PaneAdmissionKind::Shared);
  if (!call) return std::unexpected(std::move(call.error()));
  auto& [states, lease, source, pane, session] = *call;

  ipc::ShellEventEmitter emitter(context.app);
  // The lease spans the whole halt and is dropped before the result is examined, on success and
  // failure alike.
  auto halt = halt_turn(emitter, *states.discussions, payload.discussion, source, pane);
  (void)lease.drop();
  if (!halt) return std::unexpected(ipc::CommandFailure{discussion_error_to_wire(std::move(halt.error()))});
  base::JsonWriter w;
  w.begin_object().key("halted").boolean(halt->halted).key("haltedEventSeq");
  // The key is already written, so one value has to follow in either case.
  if (halt->event_seq) {
    w.uint(*halt->event_seq);
  } else {
    w.null();
  }
  w.end_object();
  return w.take();
}

}  // namespace scrivlane::discussions::commands
