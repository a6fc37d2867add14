#include "settings/settings_view.h"

#include "settings/api_keys.h"

namespace scrivlane::settings {

std::expected<SettingsView, ipc::V2CommandError> build_settings_view(AgentSettings settings) {
  auto anthropic = read_api_key(ApiKeyProvider::Anthropic);
  if (!anthropic) return std::unexpected(std::move(anthropic.error()));
  const bool anthropic_key = anthropic->has_value();
  anthropic->reset();
  auto openai = read_api_key(ApiKeyProvider::Openai);
  if (!openai) return std::unexpected(std::move(openai.error()));
  return SettingsView{std::move(settings), anthropic_key, openai->has_value()};
}

std::string settings_view_to_json(const SettingsView& view) {
  std::string out = "{";
  append_agent_settings_members(out, view.settings);
  out += ",\"apiKeys\":{\"anthropic\":";
  out += view.anthropic_key ? "true" : "false";
  out += ",\"openai\":";
  out += view.openai_key ? "true" : "false";
  out += "}}";
  return out;
}

}  // namespace scrivlane::settings
