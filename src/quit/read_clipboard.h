// The clipboard read of the page: the plain text the clipboard holds, "" when it holds none.
#pragma once

#include <string>
#include <string_view>

#include "ipc/command_context.h"
#include "ipc/command_envelope.h"
#include "ipc/platform_payloads.h"

namespace scrivlane::quit {

inline constexpr std::string_view kReadClipboardCommand = "v2_platform_read_clipboard";

// The command: state "registry"; the caller guards with the application resource and their
// re-check (codes without detail), then the clipboard's text as a JSON string: "" (never null)
// when the clipboard is empty or holds nothing that is text.
ipc::CommandAnswer<std::string> v2_platform_read_clipboard(
    const ipc::CommandContext& context, const ipc::V2CommandEnvelope<ipc::ReadClipboardPayload>& envelope);

}  // namespace scrivlane::quit
