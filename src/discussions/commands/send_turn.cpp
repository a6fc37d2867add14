/*
 * Writes one message to the engine a pane owns, records it and answers with JSON. The command
 * entry passes the guards, takes a lease on the discussion and releases the document before the
 * engine write and the save. send_turn_reply then turns the result of deliver into the reply text.
 * The process lock is held from the ownership checks to the end of the save, so message and record
 * stay in the same order.
 */
#include "discussions/commands/send_turn.h"

#include <optional>
#include <utility>

#include "base/json_writer.h"
#include "base/time.h"
#include "discussions/commands/command_error_entry.h"
#include "discussions/discussion_error.h"
#include "discussions/discussion_guard.h"
#include "discussions/engine_ownership.h"
#include "engines/discussion_persistence.h"
#include "engines/engine_turns.h"

namespace scrivlane::discussions::commands {

namespace {

// persist_error is set only together with sent: a refused or failed write returns the default
// value, false and empty.
struct Delivery {
  bool sent = false;
  std::optional<ipc::V2CommandError> persist_error;
};

Delivery deliver(engines::DiscussState& state, const SendTurnPayload& payload, const PaneKey& pane) {
  auto found = state.registry.get(payload.discussion);
  if (!found || !*found) return {};
  engines::EngineProcess& engine = **found;
  auto process = engine.process_lock.lock();
  if (process.was_poisoned()) return {};
  // Asked again under the process lock, because the engine may have been replaced between the
  // lookup and the moment the lock was gained.
  auto current = state.registry.is_current(payload.discussion, &engine);
  if (!current || !*current) return {};
  if (!engine.discussion || !engine.owner_pane || !engine_owned_by(engine, pane)) return {};
  {
    // The close lock covers this check alone and is free again before the write.
    auto close = engine.discussion->close.lock();
    if (close.was_poisoned() || close->has_value()) return {};
  }
  if (!engines::send_user_turn(engine, *process, payload.text)) return {};

  Delivery delivery{.sent = true};
  {
    // The text has already left, so a poisoned record lock skips the append but not the save, and
    // the delivery still counts as sent.
    auto record = engine.discussion->record.lock();
    if (!record.was_poisoned()) {
      record->turns.push_back(
          record::Turn{.role = "user", .text = payload.text, .ts = base::now_utc_timestamp(), .error = false});
    }
  }
  // A failed save takes nothing back: the turn stays in the live record and the error travels
  // beside "sent".
  if (auto saved = engines::persist_discussion(*engine.discussion); !saved) {
    delivery.persist_error = discussion_error_to_wire(std::move(saved.error()));
  }
  return delivery;
}

}  // namespace

std::string send_turn_reply(engines::DiscussState& state, const SendTurnPayload& payload, const PaneKey& pane) {
  const Delivery delivery = deliver(state, payload, pane);
  base::JsonWriter w;
  w.begin_object().key("delivery").string(delivery.sent ? "sent" : "not-sent");
  write_command_error_entry(w, "persistError", delivery.persist_error);
  w.end_object();
  return w.take();
}

ipc::CommandAnswer<std::string> v2_discussion_send_turn(const ipc::CommandContext& context,
                                                        const ipc::V2CommandEnvelope<SendTurnPayload>& envelope) {
  auto states = DiscussionStates::fetch(context, true);
  if (!states) return std::unexpected(ipc::CommandFailure{std::move(states.error())});
  const SendTurnPayload& payload = envelope.payload;
  auto call = enter_discussion_call(context, *states, envelope.caller, payload.session, &payload.pane_instance);
  if (!call) return std::unexpected(std::move(call.error()));
  auto lease = states->panes->admit(*call->pane, payload.discussion);
  if (!lease) return std::unexpected(ipc::CommandFailure{std::move(lease.error())});
  const PaneKey pane = *call->pane;
  call->release_document();

  // The lease is held across write and save, and dropped once the reply is built.
  std::string reply = send_turn_reply(*states->discussions, payload, pane);
  (void)lease->drop();
  return reply;
}

}  // namespace scrivlane::discussions::commands
