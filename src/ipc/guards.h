// The guards every command passes before its body: the calling window and web view, and the
// resource the caller names against the one the command demands.
//
// Both take no lock and keep no state. Their refusals carry the code alone, with no hint of
// which label, session or path was wrong.
#pragma once

#include <compare>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <variant>

#include "ipc/caller_scope.h"
#include "ipc/command_error.h"
#include "ipc/resource_scope.h"

namespace scrivlane::ipc {

// The window label and the web view label of the page that sent a command; with a client run
// it names a caller.
struct WebviewKey {
  std::string window_label;
  std::string webview_label;

  friend auto operator<=>(const WebviewKey&, const WebviewKey&) = default;
};

// Succeeds, returning copies of both labels, only when both are exactly "main" (byte for byte,
// no case folding or trimming); otherwise "stale-client".
std::expected<WebviewKey, V2CommandError> require_main_window(std::string_view window_label,
                                                              std::string_view webview_label);

// The "ui" caller of a command; a "pure" caller is refused with "stale-client" (before any
// resource is compared, so never with "invalid-resource"). The pointer refers into `caller`.
std::expected<const CallerScope::Ui*, V2CommandError> require_ui_caller(const CallerScope& caller);

// What a command demands of its caller's ResourceScope.
struct RequiredResource {
  struct App {};
  struct Session {
    uint64_t session = 0;
  };
  // A canonical absolute document path, read from the payload by read_document_ref.
  struct Document {
    std::string document;
  };
  // The inject ticket of the payload.
  struct Capability {
    std::string capability;
  };

  std::variant<App, Session, Document, Capability> value;
};

// Accepts exactly: "app" with App; "document-current" with Session when the numbers are equal;
// "document-explicit" with Document, and "external-current" with Capability, when the texts are
// equal byte for byte. Both document texts are already canonical, so nothing is normalised
// here. Every other pairing is "invalid-resource".
std::expected<void, V2CommandError> require_resource_scope(const ResourceScope& scope,
                                                           const RequiredResource& required);

}  // namespace scrivlane::ipc
