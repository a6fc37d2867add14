// The provider model catalogue: the models the settings page can choose for each agent kind.
//
// "claude-code" answers its fixed list ("haiku", "sonnet", "opus", each with the efforts low,
// medium, high, xhigh and max and no default effort) without asking anything. "anthropic-api"
// reads the Anthropic key first (a read error passed on; none: "read-failed" "no API key saved"),
// "openai-compatible" the OpenAI key (a read error passed on; none is fine). Asking a provider or
// the Codex app server is not built yet: those kinds answer "read-failed" with "model listing for
// {kind} is not available yet".
//
// Blocking; keeps no state; any thread, no lock held.
#pragma once

#include <expected>
#include <memory>
#include <string_view>
#include <vector>

#include "ipc/command_error.h"
#include "settings/agent_settings.h"
#include "settings/model_catalogue.h"

namespace scrivlane::engines {

std::expected<std::vector<settings::ProviderModel>, ipc::V2CommandError> list_provider_models(
    settings::AgentKind kind, std::string_view base_url);

// The catalogue the application installs into SettingsState.
std::shared_ptr<settings::ModelCatalogue> make_model_catalogue();

}  // namespace scrivlane::engines
