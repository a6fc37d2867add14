// The payloads of the settings commands. Their refusals use the kit's texts with null named
// "unit value".
#pragma once

#include <string>

#include "base/json_reader.h"
#include "settings/agent_settings.h"
#include "settings/api_keys.h"

namespace scrivlane::settings::commands {

// The read's payload: {} or [] and nothing else ("unknown field `{}`, there are no fields";
// "invalid length {n}, expected fewer elements in array"; "... expected struct ReadSettings").
struct ReadSettings {
  friend bool operator==(const ReadSettings&, const ReadSettings&) = default;
};
base::Result<ReadSettings> read_read_settings(const base::Json& value);

// {provider, key} or [provider, key], both required; key any JSON string.
struct SetApiKey {
  ApiKeyProvider provider = ApiKeyProvider::Anthropic;
  std::string key;
  friend bool operator==(const SetApiKey&, const SetApiKey&) = default;
};
base::Result<SetApiKey> read_set_api_key(const base::Json& value);

// {agent, baseUrl} or [agent] / [agent, baseUrl]; baseUrl absent reads as empty.
struct ListModels {
  AgentKind agent = AgentKind::ClaudeCode;
  std::string base_url;
  friend bool operator==(const ListModels&, const ListModels&) = default;
};
base::Result<ListModels> read_list_models(const base::Json& value);

}  // namespace scrivlane::settings::commands
