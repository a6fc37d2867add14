/*
 * Builds each event as one JSON object, sequence number first, then scope, then the event's own
 * members, and hands it to the emitter. Numbers come from one counter for the whole process, which
 * is reached through EventSequenceLock.
 */
#include "ipc/event_frame.h"

namespace scrivlane::ipc {

void write_event_seq_field(base::JsonWriter& w, uint64_t value) { w.key("eventSeq").uint(value); }

void write_event_scope_field(base::JsonWriter& w, const EventScope& scope) {
  w.key("scope").begin_object();
  switch (scope.kind) {
    case EventScope::Kind::App:
      w.key("kind").string("app");
      break;
    case EventScope::Kind::Document:
      w.key("kind").string("document").key("session").uint(scope.session);
      break;
    case EventScope::Kind::Pane:
      w.key("kind").string("pane").key("session").uint(scope.session);
      // Written without quoting or escaping, so it must already be one complete JSON value.
      w.key("paneInstance").raw(scope.pane_instance_json);
      break;
    case EventScope::Kind::ExternalCurrent:
      w.key("kind").string("external-current");
      break;
  }
  w.end_object();
}

base::PoisonMutex<EventSequenceLock::Sequence>& EventSequenceLock::sequence() {
  // Never destroyed: detached threads may still send an event while the process exits.
  static auto* instance = new base::PoisonMutex<Sequence>();
  return *instance;
}

// The poisoned mark is ignored: a draw is one atomic step of the counter.
EventSequenceLock::EventSequenceLock() : guard_(sequence().lock()) {}

std::optional<uint64_t> EventSequenceLock::draw() { return guard_->counter.try_next(); }

void set_event_sequence_for_testing(uint64_t next, bool available) {
  auto guard = EventSequenceLock::sequence().lock();
  // When not available, 0 is stored whatever `next` is.
  guard->counter.set_next_for_testing(available ? next : 0);
}

EmitOutcome emit_framed_event(EventEmitter& emitter, std::string_view name, const EventScope& scope,
                              const std::function<void(base::JsonWriter&)>& write_members) {
  // Held until the function returns, so drawing, writing and emitting are one step and events
  // reach the emitter in number order. write_members runs under it too.
  EventSequenceLock lock;
  std::optional<uint64_t> seq = lock.draw();
  // Without a number nothing is written or emitted.
  if (!seq) return {EmitOutcome::Status::Exhausted, 0, std::nullopt};
  base::JsonWriter w;
  w.begin_object();
  write_event_seq_field(w, *seq);
  write_event_scope_field(w, scope);
  if (write_members) write_members(w);
  w.end_object();
  auto emitted = emitter.emit(name, w.take());
  // The number stays drawn, so a failed emit leaves a gap.
  if (!emitted) return {EmitOutcome::Status::EmitFailed, *seq, emitted.error()};
  return {EmitOutcome::Status::Sent, *seq, std::nullopt};
}

}  // namespace scrivlane::ipc
