// The numbering and the frame of every "v2-" event sent to the page.
//
// One process-wide sequence numbers all events: the values 1 to 2^53-1 are handed out once each,
// in increasing order, and after 2^53-1 no value exists any more. The sequence lock is held from
// the draw until the event has been handed to the emitter, so events reach the page in the order
// of their numbers. A thread that throws while holding the lock marks it poisoned; later takers
// use it as it is (a draw never leaves it half-changed).
//
// Every event is a compact JSON object whose first member is "eventSeq" (the drawn value) and
// whose second is "scope" (an EventScope); emitters then add their own members.
//
// Lock order: the sequence lock is taken only after every state lock (DocState, the snapshot
// delivery lock) has been released, and nothing else is taken while it is held.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json_writer.h"
#include "base/poison_mutex.h"
#include "base/safe_counter.h"
#include "ipc/event_emitter.h"
#include "ipc/field_contract.h"

namespace scrivlane::ipc {

inline constexpr std::string_view kEventSequenceExhausted = "runtime event sequence is exhausted";

// What an event concerns.
struct EventScope {
  enum class Kind { App, Document, Pane, ExternalCurrent };
  Kind kind = Kind::App;
  uint64_t session = 0;            // Document and Pane: the document session
  std::string pane_instance_json;  // Pane: the pane instance, already written as compact JSON

  static EventScope app() { return {Kind::App, 0, {}}; }
  static EventScope document(uint64_t session) { return {Kind::Document, session, {}}; }
  static EventScope pane(uint64_t session, std::string pane_instance_json) {
    return {Kind::Pane, session, std::move(pane_instance_json)};
  }
  static EventScope external_current() { return {Kind::ExternalCurrent, 0, {}}; }
};

// Writes the member "eventSeq":value; the first member of an event frame.
void write_event_seq_field(base::JsonWriter& w, uint64_t value);
// Writes the member "scope": {"kind":"app"}, {"kind":"document","session":n},
// {"kind":"pane","session":n,"paneInstance":{…}} or {"kind":"external-current"}.
void write_event_scope_field(base::JsonWriter& w, const EventScope& scope);

// The process-wide event sequence, held locked. Destroying it is releasing the lock.
class EventSequenceLock {
 public:
  // Waits for the sequence lock.
  EventSequenceLock();
  // The next value, or none when the sequence is exhausted.
  std::optional<uint64_t> draw();

 private:
  struct Sequence {
    base::SafeCounter counter{kEventSequenceExhausted};
  };
  friend void set_event_sequence_for_testing(uint64_t, bool);
  static base::PoisonMutex<Sequence>& sequence();
  base::PoisonMutex<Sequence>::Guard guard_;
};

// Tests only: the next draw hands out `next` (none at all when `available` is false).
void set_event_sequence_for_testing(uint64_t next, bool available = true);

// How an emission ended.
struct EmitOutcome {
  enum class Status { Sent, Exhausted, EmitFailed };
  Status status = Status::Sent;
  uint64_t event_seq = 0;            // Sent and EmitFailed: the value drawn
  std::optional<base::Error> error;  // EmitFailed: the emitter's failure

  bool sent() const { return status == Status::Sent; }
};

// Takes the sequence lock, draws a value and, when there is one, writes the frame
// {"eventSeq", "scope", then the members `write_members` adds} and hands it to `emitter` under
// `name`; releases the lock. Nothing is written or sent when the sequence is exhausted.
EmitOutcome emit_framed_event(EventEmitter& emitter, std::string_view name, const EventScope& scope,
                              const std::function<void(base::JsonWriter&)>& write_members);

}  // namespace scrivlane::ipc
