// SettingsView: the reply of the settings read, write and key commands: the settings record and
// whether each provider's key is stored (the keys themselves never leave the secret store).
#pragma once

#include <expected>
#include <string>

#include "ipc/command_error.h"
#include "settings/agent_settings.h"

namespace scrivlane::settings {

struct SettingsView {
  AgentSettings settings;
  bool anthropic_key = false;
  bool openai_key = false;
  friend bool operator==(const SettingsView&, const SettingsView&) = default;
};

// Reads the Anthropic key, then the OpenAI key (read_api_key); a stored key, even empty, sets its
// flag. The first read error is the result; the key texts are dropped at once.
std::expected<SettingsView, ipc::V2CommandError> build_settings_view(AgentSettings settings);

// The compact reply: agent, claudeCode, codex, anthropic, openai in the file's forms, then
// "apiKeys": {"anthropic": bool, "openai": bool}.
std::string settings_view_to_json(const SettingsView& view);

}  // namespace scrivlane::settings
