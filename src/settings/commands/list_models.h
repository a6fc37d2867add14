// v2_settings_list_models: the models a provider offers, for an agent kind and a base URL the
// page names (possibly not saved yet). Asynchronous: the argument is read on the async runtime,
// the rest runs off the main thread.
//
// The task runs the settings frame's checks and releases SettingsState at once (the
// provider is asked with no lock held), normalises the base URL ("invalid-payload" "base URL must
// be https://, or http:// to this machine", before any key is read), then asks the catalogue that
// SettingsState holds. An exception of the blocking part answers {"code": "internal-panic",
// "detail": "v2_settings_list_models: {text}"} after clearing the poisoned mark of DocState (not
// of SettingsState).
//
// Reply: [{"id","label","efforts","defaultEffort"}, ...].
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "ipc/caller_scope.h"
#include "ipc/command_context.h"
#include "ipc/command_envelope.h"
#include "ipc/command_table.h"
#include "settings/commands/settings_payloads.h"
#include "settings/model_catalogue.h"

namespace scrivlane::settings::commands {

inline constexpr std::string_view kSettingsListModels = "v2_settings_list_models";

// The blocking part: the frame's checks (the lock released once they pass), the base URL, the
// catalogue.
ipc::CommandAnswer<std::vector<ProviderModel>> list_models_blocking(const ipc::CommandContext& context,
                                                                    const ipc::CallerScope& caller, ListModels payload);

// The task's body: the blocking part and the reply written. It is served by the asynchronous
// wrapper (store/async_command.h), which turns an exception into "internal-panic" and clears the
// poisoned mark of DocState.
ipc::CommandAnswer<std::string> v2_settings_list_models(const ipc::CommandContext& context,
                                                        const ipc::V2CommandEnvelope<ListModels>& envelope);

ipc::CommandHandler list_models_handler();

}  // namespace scrivlane::settings::commands
