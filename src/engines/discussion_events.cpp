/*
 * Routes each discussion event object by its kind and either sends it as a framed event or drops
 * it. emit_discussion_event first strips the internal members, then hands a closed event to
 * send_closed or sends a stream event to the pane of the caller's origin. emit_delta_event reaches
 * the same stream frame by building the payload text itself, and emit_exit_event enters through
 * the stream gate. When a pane registry is installed, it is told of a stop or a retirement before
 * the matching event goes out.
 */
#include "engines/discussion_events.h"

#include <utility>

#include "base/compact_json_lossy.h"
#include "base/utf.h"
#include "engines/pane_registry_access.h"
#include "ipc/event_frame.h"

namespace scrivlane::engines {

namespace {

// The result is spliced in as raw JSON, both in the pane scope and as "originPane", so this member
// order is part of the sent bytes, as in {"clientRun":"run-1","sequence":4}.
std::string pane_instance_json(const ipc::PaneInstanceIdWire& pane) {
  base::JsonWriter w;
  w.begin_object();
  w.key("clientRun").string(pane.client_run);
  w.key("sequence").uint(pane.sequence);
  w.end_object();
  return w.take();
}

// The session is left out here; it travels in the event scope instead.
ipc::PaneInstanceIdWire pane_of(const V2OriginWire& origin) { return {origin.client_run, origin.sequence}; }

// The revision of an event: a non-negative integer, whichever way it was stored.
std::optional<uint64_t> turn_revision_of(const base::Json& value) {
  // Unsigned storage is read at its full range first, so 18446744073709551615 never passes through
  // int64_t.
  if (value.is_number_unsigned()) return value.get<uint64_t>();
  // A 7 stored as signed passes and -1 does not; 1.5 and the text "7" match neither test and give
  // none.
  if (value.is_number_integer() && value.get<int64_t>() >= 0) return static_cast<uint64_t>(value.get<int64_t>());
  return std::nullopt;
}

// The match is exact. "closed" is absent because emit_discussion_event branches on it before
// asking here.
bool is_stream_kind(std::string_view kind) {
  return kind == "init" || kind == "thinking" || kind == "delta" || kind == "tool" || kind == "turn" ||
         kind == "exit" || kind == "halted";
}

void send_closed(ipc::EventEmitter& app, const base::Json& event, std::optional<V2OriginWire> embedded,
                 std::optional<V2OriginWire> origin) {
  std::optional<V2OriginWire> to = embedded ? std::move(embedded) : std::move(origin);
  if (!to) return;
  auto id = event.find("id");
  auto state = event.find("state");
  // The checks stand before the registry call, so a malformed event retires no pane.
  if (id == event.end() || !id->is_string() || state == event.end() || !state->is_string()) return;
  const std::string& state_text = state->get_ref<const std::string&>();
  if (state_text != "distilled" && state_text != "discarded") return;
  DiscussionClosedEvent closed;
  closed.id = id->get<std::string>();
  closed.state = state_text;
  // A missing, null or non-text value leaves the optional empty, and write_members then sends
  // null.
  if (auto unrecorded = event.find("unrecorded"); unrecorded != event.end() && unrecorded->is_string())
    closed.unrecorded = unrecorded->get<std::string>();
  closed.origin_pane = pane_of(*to);
  // The registry gets the whole origin including its session, while the payload names only the
  // pane.
  if (auto registry = pane_registry_access()) registry->retire_pane(*to);
  ipc::emit_framed_event(app, kDiscussionClosedEventName, ipc::EventScope::document(to->session),
                         [&](base::JsonWriter& w) { closed.write_members(w); });
}

}  // namespace

// The text is spliced in unescaped. Bytes that are not UTF-8 are replaced on the way, which is why
// emit_delta_event sends such deltas through the object form.
void DiscussionStreamEvent::write_members(base::JsonWriter& w) const {
  w.key("payload").raw(base::compact_json_lossy(payload));
}

void DiscussionClosedEvent::write_members(base::JsonWriter& w) const {
  w.key("payload").begin_object();
  w.key("id").string(id);
  w.key("state").string(state);
  w.key("unrecorded");
  if (unrecorded) {
    w.string(*unrecorded);
  } else {
    w.null();
  }
  w.key("originPane").raw(pane_instance_json(origin_pane));
  w.end_object();
}

// Takes the event by value because it erases members from it and later moves it into the stream
// payload.
std::optional<uint64_t> emit_discussion_event(ipc::EventEmitter& app, base::Json event,
                                              std::optional<V2OriginWire> origin) {
  if (!event.is_object()) return std::nullopt;
  std::optional<V2OriginWire> embedded;
  if (auto found = event.find("__v2Origin"); found != event.end()) {
    // An origin that does not decode leaves `embedded` empty, but the member is erased either way;
    // send_closed then falls back to `origin`.
    if (auto read = read_origin_wire(*found)) embedded = std::move(*read);
    event.erase(found);
  }
  std::optional<uint64_t> revision;
  if (auto found = event.find("__v2TurnRevision"); found != event.end()) {
    revision = turn_revision_of(*found);
    event.erase(found);
  }
  auto kind_member = event.find("kind");
  if (kind_member == event.end() || !kind_member->is_string()) return std::nullopt;
  const std::string kind = kind_member->get<std::string>();
  // Branches off before the revision test, so a closed event needs no revision.
  if (kind == "closed") {
    send_closed(app, event, std::move(embedded), std::move(origin));
    return std::nullopt;
  }
  // `embedded` plays no part for stream kinds: without `origin` the event is dropped even if it
  // names a pane itself.
  if (!is_stream_kind(kind) || !origin || !revision) return std::nullopt;
  // The stop is noted before the send, so it stands even when the sequence turns out to be
  // exhausted.
  if (kind == "exit" || kind == "halted") {
    if (auto registry = pane_registry_access()) registry->note_engine_stop(*origin);
  }
  DiscussionStreamEvent stream{std::move(event)};
  // Replaces a "turnRevision" the event brought along: "old" with a revision of 0 goes out as 0.
  stream.payload["turnRevision"] = *revision;
  auto sent = ipc::emit_framed_event(app, kDiscussionStreamEventName,
                                     ipc::EventScope::pane(origin->session, pane_instance_json(pane_of(*origin))),
                                     [&](base::JsonWriter& w) { stream.write_members(w); });
  if (sent.status == ipc::EmitOutcome::Status::Exhausted) return std::nullopt;
  return sent.event_seq;
}

// Uses the internal revision name, which emit_discussion_event takes out and sends as
// "turnRevision".
base::Json text_delta_object(const TextDeltaEvent& delta) {
  return base::Json{
      {"id", delta.id}, {"kind", "delta"}, {"text", delta.text}, {"__v2TurnRevision", delta.turn_revision}};
}

std::optional<uint64_t> emit_delta_event(ipc::EventEmitter& app, const TextDeltaEvent& delta,
                                         const std::optional<V2OriginWire>& origin) {
  if (!origin) return std::nullopt;
  // The general writer replaces bytes that are not UTF-8; the direct one would copy them.
  if (!base::is_valid_utf8(delta.id) || !base::is_valid_utf8(delta.text))
    return emit_discussion_event(app, text_delta_object(delta), origin);
  // {"id":…,"kind":"delta","text":…,"turnRevision":…}: the members in byte order, as the
  // compact writer of the object form puts them.
  std::string payload;
  // The 64 covers fixed text, quotes and digits in the usual case: "d1", "Hel" and 7 make 56 bytes
  // of the 69 reserved. Escapes or a long revision can exceed it, and the string then grows.
  payload.reserve(delta.id.size() + delta.text.size() + 64);
  payload += R"({"id":)";
  base::append_json_string(payload, delta.id);
  payload += R"(,"kind":"delta","text":)";
  base::append_json_string(payload, delta.text);
  payload += R"(,"turnRevision":)";
  payload += std::to_string(delta.turn_revision);
  payload += '}';
  auto sent = ipc::emit_framed_event(app, kDiscussionStreamEventName,
                                     ipc::EventScope::pane(origin->session, pane_instance_json(pane_of(*origin))),
                                     [&](base::JsonWriter& w) { w.key("payload").raw(payload); });
  if (sent.status == ipc::EmitOutcome::Status::Exhausted) return std::nullopt;
  return sent.event_seq;
}

std::optional<V2OriginWire> copy_stream_origin_unlock(base::PoisonMutex<std::optional<V2OriginWire>>::Guard owner) {
  if (owner.was_poisoned()) return std::nullopt;
  std::optional<V2OriginWire> origin = *owner;
  return origin;
}

std::optional<V2OriginWire> current_stream_origin(EventOwner& owner) {
  // The guard moves into the callee and ends there, so an emit that follows does not run under the
  // origin lock.
  return copy_stream_origin_unlock(owner.origin.lock());
}

void emit_exit_event(StreamGate& gate, ipc::EventEmitter& app, std::string_view id, std::optional<int> code,
                     std::string_view stderr_text, uint64_t turn_revision, EventOwner& owner) {
  // This guard lives until after the emit. A thread that closes the gate under the same lock
  // therefore either stops the event or waits until it has been sent.
  auto closed = gate.closed.lock();
  if (closed.was_poisoned() || *closed) return;
  base::Json event = {{"id", id},
                      {"kind", "exit"},
                      {"code", code ? base::Json(*code) : base::Json(nullptr)},
                      {"stderr", stderr_text},
                      {"__v2TurnRevision", turn_revision}};
  emit_discussion_event(app, std::move(event), current_stream_origin(owner));
}

}  // namespace scrivlane::engines
