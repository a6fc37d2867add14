// The guards of a command that names its document by an explicit document reference and works on
// that document's sidecar files (the journal, the ignore list) without holding `DocState`.
//
// `with_issued_document(context, caller, document, body)`, in this order; the first refusal ends
// the command:
//   1. GuardedCall::enter with `document` as the required resource: the "registry" state, main
//      window, "ui" caller, current client run, resource "document-explicit" naming `document`;
//   2. `document` looked up in the issued-document registry, whose lock is released at once: a
//      reference never issued is {"stale-document", "document reference was not issued by this
//      backend"};
//   3. the entry's lock taken (a poisoned mark is ignored: the lock guards no data) and held until
//      `body` returns; under it GuardedCall::recheck ("stale-client", "invalid-resource"), and the
//      caller's document must name the entry's reference byte for byte ("stale-document" without
//      detail);
//   4. `body(entry)`, whose answer is the command's.
//
// Lock order: the registry's lock (lookup only), the entry's lock, then the client registry's
// lock (briefly) and whatever `body` takes.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "client/guarded_call.h"
#include "ipc/caller_scope.h"
#include "ipc/command_context.h"
#include "ipc/command_error.h"
#include "store/issued_document_registry.h"

namespace scrivlane::client {

// {code "stale-document", detail "document reference was not issued by this backend"}.
ipc::V2CommandError unissued_document_error();

template <class Body>
auto with_issued_document(const ipc::CommandContext& context, const ipc::CallerScope& scope, std::string_view document,
                          Body&& body) -> std::invoke_result_t<Body&, const store::IssuedDocument&> {
  auto call =
      GuardedCall::enter(context, scope, ipc::RequiredResource{ipc::RequiredResource::Document{std::string(document)}});
  if (!call) return std::unexpected(std::move(call.error()));
  std::shared_ptr<store::IssuedDocument> entry = store::IssuedDocumentRegistry::global().find(document);
  if (!entry) return std::unexpected(unissued_document_error());

  auto held = entry->lock.lock();
  if (auto again = call->recheck(); !again) return std::unexpected(std::move(again.error()));
  const auto& named = std::get<ipc::ResourceScope::DocumentExplicit>(call->caller().resource.value);
  if (named.document != entry->reference_path) return std::unexpected(ipc::V2CommandError::of("stale-document"));
  return body(std::as_const(*entry));
}

}  // namespace scrivlane::client
