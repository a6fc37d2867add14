/*
 * Lets the page mark the open document's conflict as held. The command entry passes the call
 * through its guard and fetches the document state, then set_conflict_hold does the checks and the
 * change under the state's lock and answers with the held observation. Inner errors pass through
 * one code table on their way to the page.
 */
#include "lifecycle/conflict_hold_command.h"

#include "base/json_writer.h"
#include "ipc/session_field.h"
#include "ipc/wire_error.h"
#include "store/conflict_hold.h"

namespace scrivlane::lifecycle {

base::Result<SetConflictHoldPayload> read_set_conflict_hold_payload(const base::Json& value) {
  using P = SetConflictHoldPayload;
  // Built on the first call and kept for the life of the process; being a pointer that is never
  // deleted, it has no destructor to run at exit.
  static const auto* record = new base::JsonRecord<P>(base::JsonRecord<P>::structure(
      "SetConflictHoldPayload", {base::json_member("session", &P::session, ipc::read_session_field),
                                 base::json_member("held", &P::held, base::read_json_bool)}));
  return record->read(value);
}

namespace {

constexpr std::string_view kKept[] = {"write-failed", "conflict-held", "external-change"};
constexpr ipc::WireCodes::Renamed kRenamed[] = {{"stale-document", "stale-session"},
                                                {"transition-in-progress", "operation-capacity"}};
constexpr ipc::WireCodes kCodes{kKept, kRenamed, "invalid-target"};

}  // namespace

ipc::V2CommandError conflict_hold_error_to_wire(const base::Error& inner) { return ipc::wire_error(inner, kCodes); }

std::expected<std::string, ipc::V2CommandError> set_conflict_hold(const client::GuardedCall& call,
                                                                  store::DocState& state,
                                                                  const SetConflictHoldPayload& payload) {
  auto slot = state.lock_for_command();
  if (!slot)
    return std::unexpected(ipc::V2CommandError::with_detail("write-failed", std::string(store::kStateLockPoisoned)));
  // A running transition may be replacing the document, so the hold is refused; the table above
  // turns the code into "operation-capacity".
  if ((*slot)->transition() != nullptr)
    return std::unexpected(conflict_hold_error_to_wire(base::Error::rv("transition-in-progress")));
  store::OpenDocument* doc = (*slot)->open();
  if (doc == nullptr) return std::unexpected(ipc::V2CommandError::of("stale-session"));
  // The guard was passed before the lock was taken, so the call is checked again now that the
  // state can't change under it.
  if (auto again = call.recheck(); !again) return std::unexpected(std::move(again.error()));
  if (payload.session != doc->session) return std::unexpected(ipc::V2CommandError::of("stale-session"));
  // Refused only after the session matched, so a release for an old session is answered with
  // "stale-session" instead.
  if (!payload.held) {
    return std::unexpected(
        conflict_hold_error_to_wire(base::Error("conflict hold release requires a committed exact resolution")));
  }
  if (!doc->held_observation) {
    auto seen = store::observe_and_hold_conflict(*doc);
    if (!seen) return std::unexpected(conflict_hold_error_to_wire(seen.error()));
    // Observing succeeded but found nothing to hold. Returning here leaves the flag below unset by
    // this call.
    if (!*seen) {
      return std::unexpected(
          conflict_hold_error_to_wire(base::Error("conflict acknowledgement has no external observation")));
    }
  }
  // From here on held_observation must be present, either from before or stored by
  // observe_and_hold_conflict, because the answer dereferences it.
  doc->conflict_held = true;
  base::JsonWriter w;
  w.begin_object().key("conflict").string(doc->held_observation->id);
  w.key("observedHash").string(doc->held_observation->observed_hash).end_object();
  return w.take();
}

ipc::CommandAnswer<std::string> v2_lifecycle_set_conflict_hold(
    const ipc::CommandContext& context, const ipc::V2CommandEnvelope<SetConflictHoldPayload>& envelope) {
  // The guard comes first, so a refused call never reaches the document state.
  auto call = client::GuardedCall::enter(
      context, envelope.caller, ipc::RequiredResource{ipc::RequiredResource::Session{envelope.payload.session}});
  if (!call) return std::unexpected(std::move(call.error()));
  auto document = context.state<store::DocState>("document");
  if (!document) return std::unexpected(std::move(document.error()));
  return ipc::to_answer(set_conflict_hold(*call, **document, envelope.payload));
}

}  // namespace scrivlane::lifecycle
