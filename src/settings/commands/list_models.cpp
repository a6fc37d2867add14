#include "settings/commands/list_models.h"

#include "settings/commands/settings_frame.h"
#include "settings/settings_validation.h"
#include "store/async_command.h"

namespace scrivlane::settings::commands {

ipc::CommandAnswer<std::vector<ProviderModel>> list_models_blocking(const ipc::CommandContext& context,
                                                                    const ipc::CallerScope& caller,
                                                                    ListModels payload) {
  auto entry = enter_settings_frame(context, caller);
  if (!entry) return std::unexpected(std::move(entry.error()));
  {
    auto guard = lock_settings_frame(*entry);
    if (!guard) return std::unexpected(ipc::CommandFailure{std::move(guard.error())});
  }
  if (auto url = validate_base_url(payload.base_url); !url) return std::unexpected(ipc::CommandFailure{url.error()});
  const std::shared_ptr<ModelCatalogue>& catalogue = entry->state->catalogue();
  if (!catalogue) {
    return std::unexpected(
        ipc::CommandFailure{ipc::V2CommandError::with_detail("read-failed", "no model catalogue is installed")});
  }
  return ipc::to_answer(catalogue->list_provider_models(payload.agent, payload.base_url));
}

ipc::CommandAnswer<std::string> list_models_body(const ipc::CommandContext& context, const ipc::CallerScope& caller,
                                                 const ListModels& payload) {
  auto models = list_models_blocking(context, caller, payload);
  if (!models) return std::unexpected(std::move(models.error()));
  return provider_models_to_json(*models);
}

ipc::CommandHandler list_models_handler() {
  return store::serve_async_command<ListModels>(
      read_list_models, [](const ipc::CommandContext& context, const ipc::V2CommandEnvelope<ListModels>& envelope) {
        return list_models_body(context, envelope.caller, envelope.payload);
      });
}

}  // namespace scrivlane::settings::commands
