#include "engines/model_catalogue.h"

#include <fmt/format.h>

#include "settings/api_keys.h"

namespace scrivlane::engines {

namespace {

std::vector<settings::ProviderModel> claude_code_models() {
  const std::vector<std::string> efforts = {"low", "medium", "high", "xhigh", "max"};
  std::vector<settings::ProviderModel> models;
  for (const char* id : {"haiku", "sonnet", "opus"}) models.push_back({id, id, efforts, ""});
  return models;
}

std::unexpected<ipc::V2CommandError> not_available(settings::AgentKind kind) {
  return std::unexpected(ipc::V2CommandError::with_detail(
      "read-failed", fmt::format("model listing for {} is not available yet", settings::agent_kind_name(kind))));
}

class ProviderModelCatalogue final : public settings::ModelCatalogue {
 public:
  std::expected<std::vector<settings::ProviderModel>, ipc::V2CommandError> list_provider_models(
      settings::AgentKind kind, std::string_view base_url) override {
    return engines::list_provider_models(kind, base_url);
  }
};

}  // namespace

std::expected<std::vector<settings::ProviderModel>, ipc::V2CommandError> list_provider_models(
    settings::AgentKind kind, std::string_view /*base_url*/) {
  switch (kind) {
    case settings::AgentKind::ClaudeCode:
      return claude_code_models();
    case settings::AgentKind::AnthropicApi: {
      auto key = settings::read_api_key(settings::ApiKeyProvider::Anthropic);
      if (!key) return std::unexpected(std::move(key.error()));
      if (!*key) return std::unexpected(ipc::V2CommandError::with_detail("read-failed", "no API key saved"));
      return not_available(kind);
    }
    case settings::AgentKind::OpenaiCompatible: {
      auto key = settings::read_api_key(settings::ApiKeyProvider::Openai);
      if (!key) return std::unexpected(std::move(key.error()));
      return not_available(kind);
    }
    case settings::AgentKind::Codex:
      return not_available(kind);
  }
  return not_available(kind);
}

std::shared_ptr<settings::ModelCatalogue> make_model_catalogue() { return std::make_shared<ProviderModelCatalogue>(); }

}  // namespace scrivlane::engines
