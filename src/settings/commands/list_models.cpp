#include "settings/commands/list_models.h"

#include <fmt/format.h>

#include "ipc/command_wrapper.h"
#include "ipc/panic_message.h"
#include "settings/commands/settings_frame.h"
#include "settings/settings_validation.h"
#include "store/doc_state.h"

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
  if (auto url = validate_base_url(payload.baseUrl); !url) return std::unexpected(ipc::CommandFailure{url.error()});
  const std::shared_ptr<ModelCatalogue>& catalogue = entry->state->catalogue();
  if (!catalogue) {
    return std::unexpected(
        ipc::CommandFailure{ipc::V2CommandError::with_detail("read-failed", "no model catalogue is installed")});
  }
  return ipc::to_answer(catalogue->list_provider_models(payload.agent, payload.baseUrl));
}

ipc::CommandAnswer<std::string> list_models_body(const ipc::CommandContext& context, const ipc::CallerScope& caller,
                                                 const ListModels& payload) {
  ipc::CommandAnswer<std::vector<ProviderModel>> models;
  try {
    models = list_models_blocking(context, caller, payload);
  } catch (...) {
    const std::string text = ipc::panic_message(std::current_exception());
    if (auto doc_state = context.app.states().try_get<store::DocState>(); doc_state && doc_state->is_poisoned()) {
      doc_state->clear_poison();
    }
    return std::unexpected(ipc::CommandFailure{
        ipc::V2CommandError::with_detail("internal-panic", fmt::format("{}: {}", kSettingsListModels, text))});
  }
  if (!models) return std::unexpected(std::move(models.error()));
  return provider_models_to_json(*models);
}

ipc::CommandHandler list_models_handler() {
  return ipc::serve_command<ListModels>(
      read_list_models, [](const ipc::CommandContext& context, const ipc::V2CommandEnvelope<ListModels>& envelope) {
        return list_models_body(context, envelope.caller, envelope.payload);
      });
}

}  // namespace scrivlane::settings::commands
