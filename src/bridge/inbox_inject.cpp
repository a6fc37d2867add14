/*
 * Files an injected text as a new note of the open document and answers the note's id. The payload
 * form fills in defaults and calls the form that does the work, which runs in two stages: it
 * checks and captures while the document slot is locked, then queues the resulting snapshot once
 * the lock is released. The id and the snapshot cross from one stage to the other in locals.
 */
#include "bridge/inbox_inject.h"

#include <memory>
#include <utility>

#include "ipc/shell_event_emitter.h"
#include "store/doc_state.h"
#include "store/inbox_capture.h"
#include "store/snapshot_delivery.h"

namespace scrivlane::bridge {

namespace {

// The pointer refers into `object` and is good only while that lives unchanged. A missing member
// and one that is not a string both give null, so callers treat them alike.
const std::string* string_member(const nlohmann::json& object, std::string_view name) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(name);
  if (it == object.end()) return nullptr;
  return it->get_ptr<const std::string*>();
}

}  // namespace

base::Result<std::string> capture_inject_into_inbox(platform::Shell& app, ipc::EventEmitter& events,
                                                    std::string_view text, std::string_view kind,
                                                    std::optional<std::string_view> source) {
  auto* doc_state = app.states().find<store::DocState>();
  auto* delivery = app.states().find<store::DocumentSnapshotDeliveryState>();
  // Both states are looked up before anything is filed, so no note is saved whose snapshot could
  // not be queued.
  if (doc_state == nullptr || delivery == nullptr) return base::fail(std::string(kNoDocumentOpen));
  std::string id;
  std::shared_ptr<const store::DocumentSnapshot> snapshot;
  {
    auto slot = doc_state->lock();
    if (slot.was_poisoned()) return base::fail(std::string(store::kStateLockPoisoned));
    const store::OpenDocument* held = slot->present();
    if (held == nullptr) return base::fail(std::string(kNoDocumentOpen));
    // Checked before the transition, so a slot with both a conflict and a transition reports the
    // conflict.
    if (held->conflict_held) return base::fail_rv("conflict-held");
    if (slot->transition() != nullptr) return base::fail_rv("transition-in-progress");
    auto captured = store::capture_to_inbox(*slot, text, kind, source);
    // Leaving here also releases the slot, and no snapshot is queued for a capture that failed.
    if (!captured) return std::unexpected(std::move(captured.error()));
    id = std::move(captured->id);
    snapshot = std::make_shared<const store::DocumentSnapshot>(std::move(captured->snapshot));
  }
  // The guard's block has ended, so neither the queue nor the emitter runs under the document
  // lock.
  store::queue_document_snapshot(*delivery, events, std::move(snapshot));
  return id;
}

base::Result<std::string> capture_inject_into_inbox(platform::Shell& app, std::string_view text, std::string_view kind,
                                                    std::optional<std::string_view> source) {
  ipc::ShellEventEmitter events(app);
  return capture_inject_into_inbox(app, events, text, kind, source);
}

base::Result<nlohmann::json> capture_bridge_inject(const BridgeContext& bridge, const nlohmann::json& payload) {
  const std::string* text = string_member(payload, "text");
  const std::string* kind = string_member(payload, "kind");
  const std::string* source = string_member(payload, "source");
  auto id = capture_inject_into_inbox(*bridge.app, *bridge.events, text != nullptr ? std::string_view(*text) : "",
                                      kind != nullptr ? std::string_view(*kind) : "idea",
                                      source != nullptr ? std::optional<std::string_view>(*source) : std::nullopt);
  if (!id) return std::unexpected(std::move(id.error()));
  return nlohmann::json{{"id", std::move(*id)}};
}

}  // namespace scrivlane::bridge
