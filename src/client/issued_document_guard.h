// The guards of a command that names its document by an explicit document reference and works on
// that document's sidecar files (the journal, the ignore list) without holding `DocState`.
//
// `with_issued_document(context, caller, document, body)`, in this order; the first refusal ends
// the command:
//   1. the caller guards (caller_guard.h) with `document` as the required resource: main window,
//      "ui" caller, current client run, resource "document-explicit" naming `document`;
//   2. `document` looked up in the issued-document registry, whose lock is released at once: a
//      reference never issued is {"stale-document", "document reference was not issued by this
//      backend"};
//   3. the entry's lock taken (a poisoned mark is ignored: the lock guards no data) and held until
//      `body` returns; under it the client run is checked again ("stale-client"), the caller's
//      resource must still be "document-explicit" ("invalid-resource") and name the entry's
//      reference byte for byte ("stale-document" without detail);
//   4. `body(entry)`, whose answer is the command's.
// The state "registry" (`BootstrapClientRegistry`) must be managed, else the shell's rejection.
//
// Lock order: the registry's lock (lookup only), the entry's lock, then the client registry's
// lock (briefly) and whatever `body` takes.
#pragma once

#include <functional>
#include <memory>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "client/bootstrap_client_registry.h"
#include "client/caller_guard.h"
#include "ipc/caller_scope.h"
#include "ipc/command_context.h"
#include "ipc/command_error.h"
#include "ipc/guards.h"
#include "store/issued_document_registry.h"

namespace scrivlane::client {

// {code "stale-document", detail "document reference was not issued by this backend"}.
ipc::V2CommandError unissued_document_error();

// Runs the hook set by set_issued_document_wait_hook_for_testing, if any.
void run_issued_document_wait_hook();

// Runs `hook` (none: nothing) in every with_issued_document after the registry lookup and before
// the entry's lock is taken, so that a test can act while a command waits for that lock. Answers
// the hook it replaces.
std::function<void()> set_issued_document_wait_hook_for_testing(std::function<void()> hook);

template <class Body>
auto with_issued_document(const ipc::CommandContext& context, const ipc::CallerScope& scope, std::string_view document,
                          Body&& body) -> std::invoke_result_t<Body&, const store::IssuedDocument&> {
  auto registry = context.state<BootstrapClientRegistry>("registry");
  if (!registry) return std::unexpected(ipc::CommandFailure{std::move(registry.error())});
  const ipc::RequiredResource required{ipc::RequiredResource::Document{std::string(document)}};
  auto caller = guard_current_caller(**registry, context.window_label, context.webview_label, scope, required);
  if (!caller) return std::unexpected(ipc::CommandFailure{std::move(caller.error())});
  std::shared_ptr<store::IssuedDocument> entry = store::IssuedDocumentRegistry::global().find(document);
  if (!entry) return std::unexpected(ipc::CommandFailure{unissued_document_error()});
  run_issued_document_wait_hook();

  auto held = entry->lock.lock();
  if (operation_client_is_stale(**registry, caller->key, caller->client_run)) {
    return std::unexpected(ipc::CommandFailure{ipc::V2CommandError::stale_client()});
  }
  const auto* named = std::get_if<ipc::ResourceScope::DocumentExplicit>(&caller->resource.value);
  if (named == nullptr) return std::unexpected(ipc::CommandFailure{ipc::V2CommandError::invalid_resource()});
  if (named->document != entry->reference_path) {
    return std::unexpected(ipc::CommandFailure{ipc::V2CommandError::of("stale-document")});
  }
  return body(std::as_const(*entry));
}

}  // namespace scrivlane::client
