// The provider model catalogue: the models the settings page can choose for each agent kind.
//
// "claude-code" answers its fixed list ("haiku", "sonnet", "opus", each with the efforts low,
// medium, high, xhigh and max and no default effort) without asking anything. "anthropic-api"
// reads the Anthropic key first (a read error passed on; none: "read-failed" "no API key saved")
// and asks "{base}/v1/models?limit=100"; "openai-compatible" reads the OpenAI key (a read error
// passed on; none is fine: no authorization is sent) and asks "{base}/models", its models sorted by
// id bytes. An empty base URL is the provider's default. "codex" asks a Codex app server of its own
// for "model/list", at most 10 pages, and ends the server before it answers.
//
// Blocking; keeps no state; any thread, no lock held.
#pragma once

#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json_reader.h"
#include "ipc/command_error.h"
#include "settings/agent_settings.h"
#include "settings/model_catalogue.h"

namespace scrivlane::engines {

std::expected<std::vector<settings::ProviderModel>, ipc::V2CommandError> list_provider_models(
    settings::AgentKind kind, std::string_view base_url);

// The providers' default base URLs.
inline constexpr std::string_view kAnthropicDefaultBaseUrl = "https://api.anthropic.com";
inline constexpr std::string_view kOpenaiDefaultBaseUrl = "https://api.openai.com/v1";

// The most of a model list's body that is read ("read-failed" "model list larger than 16 MiB").
inline constexpr size_t kModelListLimit = size_t{16} << 20;

// GET `url` with `headers` through the provider client, 20 seconds for the answer and 20 again for
// its body, and parse the body (invalid UTF-8 replaced by U+FFFD) as JSON. Every failure is
// "read-failed": the builder's text, "Request failed: …", the client's description, the provider
// error text of a non-2xx status (also for a body above the bound), the bound, or
// "unreadable model list: …".
std::expected<base::Json, ipc::V2CommandError> fetch_model_list(
    const std::string& url, const std::vector<std::pair<std::string, std::string>>& headers);

// One element of a "data" array as a model, or none to skip it.
std::optional<settings::ProviderModel> parse_anthropic_models(const base::Json& element);
std::optional<settings::ProviderModel> parse_openai_models(const base::Json& element);
std::optional<settings::ProviderModel> parse_codex_models(const base::Json& element);

// Tests only: replaces both 20-second limits of fetch_model_list; returns the previous value.
std::chrono::milliseconds set_model_list_timeout_for_testing(std::chrono::milliseconds limit);

// The catalogue the application installs into SettingsState.
std::shared_ptr<settings::ModelCatalogue> make_model_catalogue();

}  // namespace scrivlane::engines
