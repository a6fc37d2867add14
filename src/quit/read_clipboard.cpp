#include "quit/read_clipboard.h"

#include <optional>
#include <utility>

#include "base/json_writer.h"
#include "client/bootstrap_client_registry.h"
#include "client/caller_guard.h"

namespace scrivlane::quit {

ipc::CommandAnswer<std::string> v2_platform_read_clipboard(
    const ipc::CommandContext& context, const ipc::V2CommandEnvelope<ipc::ReadClipboardPayload>& envelope) {
  auto registry = context.state<client::BootstrapClientRegistry>("registry");
  if (!registry) return std::unexpected(std::move(registry.error()));
  auto verified = client::guard_current_caller(**registry, context.window_label, context.webview_label, envelope.caller,
                                               ipc::RequiredResource{ipc::RequiredResource::App{}});
  if (!verified) return std::unexpected(ipc::CommandFailure(std::move(verified.error())));
  if (client::operation_client_is_stale(**registry, verified->key, verified->client_run)) {
    return std::unexpected(ipc::CommandFailure(ipc::V2CommandError::of("stale-client")));
  }
  if (!std::holds_alternative<ipc::ResourceScope::App>(verified->resource.value)) {
    return std::unexpected(ipc::CommandFailure(ipc::V2CommandError::of("invalid-resource")));
  }
  const std::optional<std::string> text = context.app.clipboard_text();
  std::string out;
  base::append_json_string(out, text ? std::string_view(*text) : std::string_view());
  return out;
}

}  // namespace scrivlane::quit
