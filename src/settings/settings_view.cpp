/*
 * Gathers the settings reply and writes it as JSON. The keys are read one after the other and
 * reduced to booleans, so no key text reaches the view or the writer.
 */
#include "settings/settings_view.h"

#include "base/json_writer.h"
#include "settings/api_keys.h"

namespace scrivlane::settings {

std::expected<SettingsView, ipc::V2CommandError> build_settings_view(AgentSettings settings) {
  auto anthropic = read_api_key(ApiKeyProvider::Anthropic);
  if (!anthropic) return std::unexpected(std::move(anthropic.error()));
  const bool anthropic_key = anthropic->has_value();
  // Drops the first key before the second is read; the flag is taken earlier because has_value()
  // is false after this.
  anthropic->reset();
  auto openai = read_api_key(ApiKeyProvider::Openai);
  if (!openai) return std::unexpected(std::move(openai.error()));
  return SettingsView{std::move(settings), anthropic_key, openai->has_value()};
}

std::string settings_view_to_json(const SettingsView& view) {
  base::JsonWriter w;
  w.begin_object();
  write_agent_settings_members(w, view.settings);
  w.key("apiKeys").begin_object().key("anthropic").boolean(view.anthropic_key);
  w.key("openai").boolean(view.openai_key).end_object();
  w.end_object();
  return w.take();
}

}  // namespace scrivlane::settings
