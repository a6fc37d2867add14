// v2_settings_list_modes: the mode files of the modes folder, and the files there that cannot be
// used as modes with the reason. With `ensure`, a missing folder is created with one sample mode
// in the page's language ("Devil's advocate.md" for "en", else "反方.md"); an existing folder,
// even empty, is never written to. The whole listing runs under SettingsState.
//
// Reply: {"folder", "modes": [{"id","path","description","web","slot"}], "problems":
// [{"file","error"}]}, paths and names with invalid UTF-8 shown with U+FFFD. A folder that cannot
// be opened lists nothing and succeeds; "read-failed" when the folder's path cannot be resolved;
// "write-failed" with the system's text when the folder or the sample cannot be created.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "ipc/command_context.h"
#include "ipc/command_envelope.h"
#include "ipc/command_error.h"
#include "ipc/command_table.h"
#include "modes/list_modes_payload.h"

namespace scrivlane::settings::commands {

inline constexpr std::string_view kSettingsListModes = "v2_settings_list_modes";

// The sample mode's file name and content for `lang`.
std::string_view sample_mode_name(std::string_view lang);
std::string_view sample_mode_content(std::string_view lang);

// The listing itself, under the frame's lock.
std::expected<std::string, ipc::V2CommandError> list_mode_files(const modes::ListModes& payload);

// The command: the listing in the settings frame.
ipc::CommandAnswer<std::string> v2_settings_list_modes(const ipc::CommandContext& context,
                                                       const ipc::V2CommandEnvelope<modes::ListModes>& envelope);

ipc::CommandHandler list_modes_handler();

}  // namespace scrivlane::settings::commands
