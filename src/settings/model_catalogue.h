// What the model listing asks of the engines: the models a provider offers. The settings room
// declares the interface; the application installs the engines' catalogue into SettingsState.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "ipc/command_error.h"
#include "settings/agent_settings.h"

namespace scrivlane::settings {

// One selectable model; the reply writes the members in this order.
struct ProviderModel {
  std::string id;
  std::string label;
  std::vector<std::string> efforts;
  std::string defaultEffort;  // empty when the provider names none
  friend bool operator==(const ProviderModel&, const ProviderModel&) = default;
};

class ModelCatalogue {
 public:
  virtual ~ModelCatalogue() = default;

  // The models `kind` offers at `base_url` (already normalised; empty for the provider's standard
  // endpoint), in the provider's order, or a command error (code "read-failed"). May block for
  // many seconds: called on the blocking pool with no lock held; must be thread-safe.
  virtual std::expected<std::vector<ProviderModel>, ipc::V2CommandError> list_provider_models(
      AgentKind kind, std::string_view base_url) = 0;
};

// The compact reply: [{"id","label","efforts","defaultEffort"}, ...] ("[]" when empty).
std::string provider_models_to_json(const std::vector<ProviderModel>& models);

}  // namespace scrivlane::settings
