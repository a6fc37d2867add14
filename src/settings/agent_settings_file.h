// The settings file "agent-settings.json" in the application folder: where it is and how it is
// loaded. Loading never writes; a missing file (or folder) reads as the default settings.
// No lock and no state: any thread (the settings commands hold SettingsState around their loads).
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "ipc/command_error.h"
#include "settings/agent_settings.h"

namespace scrivlane::settings {

inline constexpr std::string_view kAgentSettingsFileName = "agent-settings.json";

// The absolute path of "agent-settings.json" in the application folder; when the folder cannot
// be resolved, {code `error_code`, detail the resolver's text ("unknown path")}.
std::expected<std::string, ipc::V2CommandError> agent_settings_path(std::string_view error_code);

// The settings in the file at `path`, normalised by validate_agent_settings; the default settings
// when the file does not exist (not validated). Every failure is "read-failed" with the detail:
// the system's text for a read failure (a folder in the file's place included); for text that is
// not one JSON value (an empty file included) the parser's message followed by
// " at line {} column {}", the column counting the bytes of that line read up to and including
// the one at fault (0 at the end of an empty line); the reader's fault text for a value of the
// wrong shape; the validation's message for refused values. An object with a member
// "claudeChatModel" is read in the legacy layout and converted in memory.
std::expected<AgentSettings, ipc::V2CommandError> load_agent_settings(std::string_view path);

// Parses the text of a settings file into a JSON value, or the syntax fault text with its line
// and column as load_agent_settings reports it.
base::Result<base::Json> parse_settings_text(std::string_view text);

}  // namespace scrivlane::settings
