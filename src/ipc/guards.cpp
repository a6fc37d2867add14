/*
 * Turns a mismatch between a command and its caller into an error value, with one check each for
 * the window labels, the kind of caller and the named resource. The first two answer with the
 * stale-client error and the third with the invalid-resource error. They share no state, and the
 * pointer from require_ui_caller leads to the caller's own data.
 */
#include "ipc/guards.h"

namespace scrivlane::ipc {

std::expected<WebviewKey, V2CommandError> require_main_window(std::string_view window_label,
                                                              std::string_view webview_label) {
  if (window_label != "main" || webview_label != "main") return std::unexpected(V2CommandError::stale_client());
  return WebviewKey{std::string(window_label), std::string(webview_label)};
}

std::expected<const CallerScope::Ui*, V2CommandError> require_ui_caller(const CallerScope& caller) {
  // get_if gives null when the caller holds another alternative. On success the pointer is valid
  // just as long as `caller` lives and keeps its Ui value.
  const auto* ui = std::get_if<CallerScope::Ui>(&caller.value);
  if (ui == nullptr) return std::unexpected(V2CommandError::stale_client());
  return ui;
}

std::expected<void, V2CommandError> require_resource_scope(const ResourceScope& scope,
                                                           const RequiredResource& required) {
  using RS = ResourceScope;
  using RR = RequiredResource;
  // Refusal is the default, so a scope kind without a branch below is turned away.
  bool accepted = false;
  if (std::holds_alternative<RS::App>(scope.value)) {
    accepted = std::holds_alternative<RR::App>(required.value);
  } else if (const auto* current = std::get_if<RS::DocumentCurrent>(&scope.value)) {
    const auto* session = std::get_if<RR::Session>(&required.value);
    // The null test must come first, since a demand of another kind yields null. Session 5 against
    // a demand for session 6 passes it and fails on the number.
    accepted = session != nullptr && session->session == current->session;
  } else if (const auto* explicit_doc = std::get_if<RS::DocumentExplicit>(&scope.value)) {
    const auto* document = std::get_if<RR::Document>(&required.value);
    accepted = document != nullptr && document->document == explicit_doc->document;
  } else if (const auto* external = std::get_if<RS::ExternalCurrent>(&scope.value)) {
    const auto* capability = std::get_if<RR::Capability>(&required.value);
    accepted = capability != nullptr && capability->capability == external->capability;
  }
  if (!accepted) return std::unexpected(V2CommandError::invalid_resource());
  return {};
}

}  // namespace scrivlane::ipc
