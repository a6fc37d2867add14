/*
 * Joins the save-asset payload reader to materials::save_asset as an async command handler; the
 * lambda passes on the envelope's caller and payload and answers with JSON text or the moved-out
 * error.
 */
#include "mutation/save_asset_command.h"

#include <utility>

#include "materials/asset_save.h"
#include "store/async_command.h"

namespace scrivlane::mutation {

ipc::CommandHandler save_asset_handler() {
  return store::serve_async_command<materials::SaveAssetPayload>(
      materials::read_save_asset_payload,
      [](const ipc::CommandContext& context,
         const ipc::V2CommandEnvelope<materials::SaveAssetPayload>& envelope) -> ipc::CommandAnswer<std::string> {
        auto saved = materials::save_asset(context, envelope.caller, envelope.payload);
        if (!saved) return std::unexpected(std::move(saved.error()));
        return saved->to_json();
      });
}

}  // namespace scrivlane::mutation
