/*
 * Answers the page's clipboard read with a JSON string, after the caller has been admitted and
 * checked again.
 */
#include "quit/read_clipboard.h"

#include <optional>
#include <utility>

#include "base/json_writer.h"
#include "client/guarded_call.h"

namespace scrivlane::quit {

ipc::CommandAnswer<std::string> v2_platform_read_clipboard(
    const ipc::CommandContext& context, const ipc::V2CommandEnvelope<ipc::ReadClipboardPayload>& envelope) {
  auto call = client::GuardedCall::enter(context, envelope.caller, ipc::RequiredResource{ipc::RequiredResource::App{}});
  if (!call) return std::unexpected(std::move(call.error()));
  if (auto again = call->recheck(); !again) return std::unexpected(std::move(again.error()));
  const std::optional<std::string> text = context.app.clipboard_text();
  std::string out;
  // Missing text becomes an empty view, so the page gets a quoted empty string and can treat the
  // answer as a string without a null case.
  base::append_json_string(out, text ? std::string_view(*text) : std::string_view());
  return out;
}

}  // namespace scrivlane::quit
