// The settings family: the settings page reads and changes the agent settings and the two
// provider keys, lists a provider's models and lists the mode files.
//
//   v2_settings_read          the settings loaded from the file (the defaults without one), as a
//                             SettingsView; creates nothing;
//   v2_settings_write         validates the payload, writes its normalised form through a staged
//                             write (the folder created when missing) and answers it;
//   v2_settings_set_api_key   stores the trimmed key, or deletes it when the key is blank, then
//                             answers the settings loaded from the file;
//   v2_settings_list_models   (asynchronous, list_models.h) a provider's models;
//   v2_settings_list_modes    (list_modes.h) the mode files and the files that are not modes.
// Every command runs in the settings frame (settings_frame.h) with the application resource; all
// but the model listing are synchronous and hold SettingsState for their whole body.
#pragma once

#include <expected>
#include <string>

#include "base/error.h"
#include "ipc/command_context.h"
#include "ipc/command_envelope.h"
#include "ipc/command_error.h"
#include "ipc/command_table.h"
#include "settings/agent_settings.h"
#include "settings/commands/settings_payloads.h"

namespace scrivlane::settings::commands {

inline constexpr std::string_view kSettingsRead = "v2_settings_read";
inline constexpr std::string_view kSettingsWrite = "v2_settings_write";
inline constexpr std::string_view kSettingsSetApiKey = "v2_settings_set_api_key";

// The work of three commands, run under the frame's lock; each answers the compact SettingsView
// text.
std::expected<std::string, ipc::V2CommandError> read_settings();
// "write-failed" for the path, a failed folder creation or staged-write step (the step's text);
// after the rename, a failed folder flush: "Settings are visible but durability could not be
// confirmed: {}" with the new file in place; validation refusals as they are.
std::expected<std::string, ipc::V2CommandError> write_settings(const AgentSettings& payload);
// A key of blanks deletes (no item is fine); otherwise at most 512 bytes with no white space or
// control character ("invalid-payload" "invalid API key"), stored. The file is then only read.
std::expected<std::string, ipc::V2CommandError> set_api_key(const SetApiKey& payload);

// The commands: the work above in the settings frame.
ipc::CommandAnswer<std::string> v2_settings_read(const ipc::CommandContext& context,
                                                 const ipc::V2CommandEnvelope<ReadSettings>& envelope);
ipc::CommandAnswer<std::string> v2_settings_write(const ipc::CommandContext& context,
                                                  const ipc::V2CommandEnvelope<AgentSettings>& envelope);
ipc::CommandAnswer<std::string> v2_settings_set_api_key(const ipc::CommandContext& context,
                                                        const ipc::V2CommandEnvelope<SetApiKey>& envelope);

// Adds the five commands.
base::Result<void> register_settings_commands(ipc::CommandTable& table);

}  // namespace scrivlane::settings::commands
