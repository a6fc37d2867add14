// The one delivery point of a discussion's events: an event object made by the turn runner, the
// exit sequence, the watchdog or the stop-turn command becomes a "v2-discussion-stream" event for
// the pane that owns the engine, or a "v2-discussion-closed" event for a closed discussion.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/json_reader.h"
#include "base/json_writer.h"
#include "engines/event_owner.h"
#include "engines/stream_gate.h"
#include "ipc/event_emitter.h"
#include "ipc/pane_instance_wire.h"

namespace scrivlane::engines {

inline constexpr std::string_view kDiscussionStreamEventName = "v2-discussion-stream";
inline constexpr std::string_view kDiscussionClosedEventName = "v2-discussion-closed";

// The members of "v2-discussion-stream" after "eventSeq" and "scope" (kind "pane"): "payload", the
// event object without its internal members and with "turnRevision", written compactly with its
// members in ascending byte order.
struct DiscussionStreamEvent {
  base::Json payload;
  void write_members(base::JsonWriter& w) const;
};

// The members of "v2-discussion-closed" after "eventSeq" and "scope" (kind "document"): "payload"
// {"id", "state", "unrecorded" (text or null), "originPane"} in that order.
struct DiscussionClosedEvent {
  std::string id;
  std::string state;
  std::optional<std::string> unrecorded;
  ipc::PaneInstanceIdWire origin_pane;
  void write_members(base::JsonWriter& w) const;
};

// A "delta" event read without a JSON tree ({"id", "kind": "delta", "text", "__v2TurnRevision"}
// in its object form).
struct TextDeltaEvent {
  std::string id;
  std::string text;
  uint64_t turn_revision = 0;
};

// The object form of a text delta, as emit_discussion_event takes it.
base::Json text_delta_object(const TextDeltaEvent& delta);

// Delivers a text delta exactly as emit_discussion_event delivers its object form (same frame,
// byte for byte), writing the payload directly. Needs `origin`; answers the event number.
std::optional<uint64_t> emit_delta_event(ipc::EventEmitter& app, const TextDeltaEvent& delta,
                                         const std::optional<V2OriginWire>& origin);

// Delivers `event` through `app` (the application's emitter). "__v2Origin" and "__v2TurnRevision"
// are taken out first, whatever happens next. Kind "closed" (id a text, state "distilled" or
// "discarded"): to the embedded origin when it decodes, else to `origin`; retires that pane
// (when a pane registry is installed) and sends "v2-discussion-closed"; answers none. Kinds
// "init", "thinking", "delta", "tool", "turn", "exit" and "halted": need `origin` and a
// non-negative integer revision; "exit" and "halted" note the engine's stop at the pane; sends
// "v2-discussion-stream" and answers its event number. Anything else, or an exhausted event
// sequence, is dropped and answers none. The caller holds no pane registry or event lock.
std::optional<uint64_t> emit_discussion_event(ipc::EventEmitter& app, base::Json event,
                                              std::optional<V2OriginWire> origin);

// The pane that now receives the engine's events, copied out of its locked slot; the lock is
// released on return. None when the slot is empty or was poisoned.
std::optional<V2OriginWire> copy_stream_origin_unlock(base::PoisonMutex<std::optional<V2OriginWire>>::Guard owner);

// The event owner's pane: copy_stream_origin_unlock of its freshly taken lock.
std::optional<V2OriginWire> current_stream_origin(EventOwner& owner);

// Under `gate` (nothing when it is poisoned or closed): sends {"id", "kind": "exit", "code" (null
// when none), "stderr", "__v2TurnRevision"} to the event owner's current pane.
void emit_exit_event(StreamGate& gate, ipc::EventEmitter& app, std::string_view id, std::optional<int> code,
                     std::string_view stderr_text, uint64_t turn_revision, EventOwner& owner);

}  // namespace scrivlane::engines
