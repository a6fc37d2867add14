/*
 * Answers a request for a provider's models in two phases: the frame's checks with SettingsState
 * held, then the URL check and the catalogue query with it released. Only the state pointer
 * crosses from the first phase to the second. The first failure ends the run and becomes the
 * reply; a list is written out as JSON.
 */
#include "settings/commands/list_models.h"

#include "settings/commands/settings_frame.h"
#include "settings/settings_validation.h"
#include "store/async_command.h"

namespace scrivlane::settings::commands {

ipc::CommandAnswer<std::vector<ProviderModel>> list_models_blocking(const ipc::CommandContext& context,
                                                                    const ipc::CallerScope& caller,
                                                                    ListModels payload) {
  SettingsState* state = nullptr;
  {
    // The frame lives only in this block; kept longer, it would hold the lock during the query.
    auto frame = enter_settings_frame(context, caller);
    if (!frame) return std::unexpected(std::move(frame.error()));
    state = frame->state;
  }
  if (auto url = validate_base_url(payload.base_url); !url) return std::unexpected(url.error());
  const std::shared_ptr<ModelCatalogue>& catalogue = state->catalogue();
  // The pointer can be null, which is answered as an ordinary error before the call through it.
  if (!catalogue) {
    return std::unexpected(ipc::V2CommandError::with_detail("read-failed", "no model catalogue is installed"));
  }
  return ipc::to_answer(catalogue->list_provider_models(payload.agent, payload.base_url));
}

ipc::CommandAnswer<std::string> v2_settings_list_models(const ipc::CommandContext& context,
                                                        const ipc::V2CommandEnvelope<ListModels>& envelope) {
  auto models = list_models_blocking(context, envelope.caller, envelope.payload);
  if (!models) return std::unexpected(std::move(models.error()));
  return provider_models_to_json(*models);
}

ipc::CommandHandler list_models_handler() {
  return store::serve_async_command<ListModels>(read_list_models, v2_settings_list_models);
}

}  // namespace scrivlane::settings::commands
