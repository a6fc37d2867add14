/*
 * Builds an updater from a shared HTTPS client and a plan, moving both in so that neither is
 * copied again. Its operations answer with results, whose failures carry a tag and a text.
 */
#include "platform/updater_session.h"

#include <utility>

namespace scrivlane::platform {

Updater::Updater(std::shared_ptr<HttpsClient> client, UpdaterPlan plan)
    : client_(std::move(client)), plan_(std::move(plan)) {}

base::Result<std::optional<std::string>> Updater::check() { return base::fail_rv("update-manifest", "not built yet"); }

base::Result<std::string> Updater::download(const UpdateChunkCallback&, const UpdateFinishCallback&) {
  return base::fail_rv("update-install", "not built yet");
}

base::Result<void> Updater::install(std::string_view) { return base::fail_rv("update-install", "not built yet"); }

}  // namespace scrivlane::platform
