/*
 * Records or withdraws the writing context that is served to readers. Both commands pass the guard
 * first, then take a lock and recheck the caller, because the client or its resource may have
 * changed while the command waited. Publishing weighs the new publication against the recorded one
 * and stores, keeps or refuses it; clearing goes ahead only when the named session is no longer
 * the open one. The served JSON and the recorded publication change together under the context's
 * lock.
 */
#include "bridge/commands/context_commands.h"

#include <utility>

#include "client/guarded_call.h"
#include "client/published_context.h"
#include "store/doc_state.h"
#include "store/issued_document_registry.h"

namespace scrivlane::bridge::commands {

namespace {

ipc::CommandFailure code(std::string_view code) { return ipc::V2CommandError::of(code); }
ipc::CommandFailure with_detail(std::string_view code, std::string_view detail) {
  return ipc::V2CommandError::with_detail(code, std::string(detail));
}

// What publish does to a recorded publication: store the new one, keep the old, or refuse.
enum class Publication { Store, Keep, Conflict };

Publication compare(const std::optional<client::ContextPublication>& recorded, const client::ContextPublication& next) {
  // Revisions are ordered only within one client run and one session. A new run that starts at 1
  // therefore replaces a recorded 5 instead of being held below it.
  if (!recorded || recorded->client_run != next.client_run || recorded->session != next.session) {
    return Publication::Store;
  }
  if (next.revision < recorded->revision) return Publication::Keep;
  if (next.revision > recorded->revision) return Publication::Store;
  // A repeated publish is harmless: with revision 2 and node B recorded, 2 with B is kept, while 2
  // with C or with no node is a conflict. An absent node equals only another absent node.
  return recorded->doc == next.doc && recorded->node == next.node ? Publication::Keep : Publication::Conflict;
}

}  // namespace

ipc::CommandAnswer<nlohmann::json> v2_inject_publish_context(
    const ipc::CommandContext& context, const ipc::V2CommandEnvelope<PublishContextPayload>& envelope) {
  const PublishContextPayload& payload = envelope.payload;
  auto call = client::GuardedCall::enter(context, envelope.caller,
                                         ipc::RequiredResource{ipc::RequiredResource::Session{payload.session}});
  if (!call) return std::unexpected(std::move(call.error()));
  auto doc_state = context.state<store::DocState>("documentState");
  if (!doc_state) return std::unexpected(std::move(doc_state.error()));
  auto shared = context.state<client::PublishedContext>("shared");
  if (!shared) return std::unexpected(std::move(shared.error()));

  auto slot = (*doc_state)->lock();
  if (slot.was_poisoned()) return std::unexpected(with_detail("write-failed", store::kStateLockPoisoned));
  const store::OpenDocument* held = slot->present();
  if (held == nullptr) return std::unexpected(code("stale-session"));
  if (slot->transition() != nullptr)
    return std::unexpected(with_detail("operation-capacity", "rv:transition-in-progress"));
  // A reference into the open document, usable only while slot keeps the state locked.
  const std::string& document = held->canonical_path;
  if (auto again = call->recheck(); !again) return std::unexpected(std::move(again.error()));
  // The guard matched the caller to the payload's session; this matches the payload to the
  // document that is open now.
  if (held->session != payload.session) return std::unexpected(code("stale-session"));

  client::ContextPublication next{document, call->caller().client_run, payload.context.node, payload.session,
                                  payload.revision};
  auto published = (*shared)->lock();
  switch (compare(published->publication, next)) {
    // A kept publication answers null just as a stored one does, so the caller can't tell the two
    // apart.
    case Publication::Keep:
      break;
    case Publication::Conflict:
      return std::unexpected(code("context-revision-conflict"));
    case Publication::Store:
      // The served JSON is built before next is moved from. Without a node the key is left out,
      // not set to null.
      published->served = nlohmann::json{{"doc", next.doc}};
      if (next.node) published->served["node"] = *next.node;
      published->publication = std::move(next);
      break;
  }
  return nlohmann::json(nullptr);
}

ipc::CommandAnswer<nlohmann::json> v2_inject_clear_context(
    const ipc::CommandContext& context, const ipc::V2CommandEnvelope<ClearContextPayload>& envelope) {
  const ClearContextPayload& payload = envelope.payload;
  auto call = client::GuardedCall::enter(context, envelope.caller,
                                         ipc::RequiredResource{ipc::RequiredResource::Document{payload.document}});
  if (!call) return std::unexpected(std::move(call.error()));
  auto doc_state = context.state<store::DocState>("documentState");
  if (!doc_state) return std::unexpected(std::move(doc_state.error()));
  auto shared = context.state<client::PublishedContext>("shared");
  if (!shared) return std::unexpected(std::move(shared.error()));

  // The guard made the caller's resource the payload's document.
  std::shared_ptr<store::IssuedDocument> issued = store::IssuedDocumentRegistry::global().find(payload.document);
  if (!issued) return std::unexpected(with_detail("stale-document", store::kUnissuedDocumentDetail));
  // The lock is declared after the shared pointer and so is released before it, which keeps the
  // entry alive for as long as it is locked.
  auto issued_lock = issued->lock.lock();
  if (auto again = call->recheck(); !again) return std::unexpected(std::move(again.error()));
  if (issued->document_path != payload.document) return std::unexpected(code("stale-document"));

  {
    auto slot = (*doc_state)->lock();
    if (slot.was_poisoned()) return std::unexpected(with_detail("write-failed", store::kStateLockPoisoned));
    const store::OpenDocument* held = slot->present();
    // An empty slot counts as displaced. Only the session is compared, so the same document
    // reopened under another session doesn't block the clear.
    if (held != nullptr && held->session == payload.session) {
      return std::unexpected(code("context-session-not-displaced"));
    }
  }

  auto published = (*shared)->lock();
  // Both parts must match, so a late clear for an old session leaves a newer session's publication
  // in place and still answers null.
  if (published->publication && published->publication->doc == payload.document &&
      published->publication->session == payload.session) {
    published->reset();
  }
  return nlohmann::json(nullptr);
}

}  // namespace scrivlane::bridge::commands
