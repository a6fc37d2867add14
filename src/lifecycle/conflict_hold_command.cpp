#include "lifecycle/conflict_hold_command.h"

#include "base/json_writer.h"
#include "client/caller_guard.h"
#include "ipc/session_field.h"
#include "store/conflict_hold.h"

namespace scrivlane::lifecycle {

base::Result<SetConflictHoldPayload> read_set_conflict_hold_payload(const base::Json& value) {
  using P = SetConflictHoldPayload;
  static const auto* record = new base::JsonRecord<P>(base::JsonRecord<P>::structure(
      "SetConflictHoldPayload", {base::json_member("session", &P::session, ipc::read_session_field),
                                 base::json_member("held", &P::held, base::read_json_bool)}));
  return record->read(value);
}

ipc::V2CommandError conflict_hold_error_to_wire(std::string_view text) {
  if (text.size() < 3 || !text.starts_with("rv:"))
    return ipc::V2CommandError::with_detail("invalid-target", std::string(text));
  std::string_view rest = text.substr(3);
  const size_t blank = rest.find(' ');
  const std::string_view word = rest.substr(0, blank);
  std::optional<std::string> detail;
  if (blank != std::string_view::npos && blank + 1 < rest.size()) detail = std::string(rest.substr(blank + 1));
  if (word.empty()) return ipc::V2CommandError::with_detail("invalid-target", std::string(text));
  std::string code = "invalid-target";
  if (word == "write-failed" || word == "conflict-held" || word == "external-change") code = word;
  if (word == "stale-document") code = "stale-session";
  if (word == "transition-in-progress") code = "operation-capacity";
  return ipc::V2CommandError{std::move(code), std::move(detail), std::nullopt};
}

std::expected<std::string, ipc::V2CommandError> set_conflict_hold(client::BootstrapClientRegistry& registry,
                                                                  store::DocState& state, const client::ClientKey& key,
                                                                  const ipc::CallerScope::Ui& caller,
                                                                  const SetConflictHoldPayload& payload) {
  auto slot = state.lock_for_command();
  if (!slot)
    return std::unexpected(ipc::V2CommandError::with_detail("write-failed", std::string(store::kStateLockPoisoned)));
  if ((*slot)->transition() != nullptr)
    return std::unexpected(conflict_hold_error_to_wire("rv:transition-in-progress"));
  store::OpenDocument* doc = (*slot)->open();
  if (doc == nullptr) return std::unexpected(ipc::V2CommandError::of("stale-session"));
  if (client::operation_client_is_stale(registry, key, caller.client_run)) {
    return std::unexpected(ipc::V2CommandError::of("stale-client"));
  }
  const auto* current = std::get_if<ipc::ResourceScope::DocumentCurrent>(&caller.resource.value);
  if (current == nullptr) return std::unexpected(ipc::V2CommandError::of("invalid-resource"));
  if (current->session != doc->session) return std::unexpected(ipc::V2CommandError::of("stale-session"));
  if (!payload.held) {
    return std::unexpected(conflict_hold_error_to_wire("conflict hold release requires a committed exact resolution"));
  }
  if (!doc->held_observation) {
    auto seen = store::observe_and_hold_conflict(*doc);
    if (!seen) return std::unexpected(conflict_hold_error_to_wire(seen.error().text()));
    if (!*seen)
      return std::unexpected(conflict_hold_error_to_wire("conflict acknowledgement has no external observation"));
  }
  doc->conflict_held = true;
  base::JsonWriter w;
  w.begin_object().key("conflict").string(doc->held_observation->id);
  w.key("observedHash").string(doc->held_observation->observed_hash).end_object();
  return w.take();
}

ipc::CommandAnswer<std::string> v2_lifecycle_set_conflict_hold(
    const ipc::CommandContext& context, const ipc::V2CommandEnvelope<SetConflictHoldPayload>& envelope) {
  auto registry = context.state<client::BootstrapClientRegistry>("registry");
  if (!registry) return std::unexpected(std::move(registry.error()));
  auto document = context.state<store::DocState>("document");
  if (!document) return std::unexpected(std::move(document.error()));
  auto verified =
      client::guard_current_caller(**registry, context.window_label, context.webview_label, envelope.caller,
                                   ipc::RequiredResource{ipc::RequiredResource::Session{envelope.payload.session}});
  if (!verified) return std::unexpected(ipc::CommandFailure(std::move(verified.error())));
  const ipc::CallerScope::Ui ui{verified->client_run, verified->resource};
  return ipc::to_answer(set_conflict_hold(**registry, **document, verified->key, ui, envelope.payload));
}

}  // namespace scrivlane::lifecycle
