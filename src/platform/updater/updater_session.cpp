#include "platform/updater/updater_session.h"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "base/version_order.h"
#include "platform/updater/updater_fetch.h"
#include "platform/updater/updater_install.h"
#include "platform/updater/updater_manifest.h"
#include "platform/updater/updater_origin.h"
#include "platform/updater/updater_signature.h"

namespace scrivlane::platform {

namespace {

// The manifest is small; a bigger answer is not one.
constexpr size_t kManifestLimit = 1 << 20;
// Reserved ahead for an archive of stated length, at most.
constexpr uint64_t kReserveLimit = uint64_t{1} << 30;
constexpr size_t kChunkCapacity = 256 * 1024;

}  // namespace

Updater::Updater(std::shared_ptr<HttpsClient> client, UpdaterPlan plan)
    : client_(std::move(client)), plan_(std::move(plan)) {}

base::Result<std::optional<std::string>> Updater::check() {
  auto fail = [](std::string message) { return base::fail_rv("update-manifest", message); };
  announced_.reset();
  auto endpoint = read_update_address(plan_.endpoint);
  if (!endpoint) return fail(endpoint.error().text());
  UpdateFetch fetch{*endpoint, endpoint->origin, plan_.headers, plan_.connect_limit, plan_.silence_limit};
  auto response = fetch_update_resource(*client_, fetch);
  if (!response) return fail(response.error().text());
  if (response->status() < 200 || response->status() > 299)
    return fail(fmt::format("Manifest request failed with status: {}", response->status()));
  bool truncated = false;
  auto text = response->read_all(kManifestLimit, &truncated);
  if (!text) return fail(text.error().text());
  if (truncated) return fail("the manifest is too large");
  auto entry = read_update_manifest(*text, plan_.machine);
  if (!entry) return fail(entry.error().text());
  auto archive = read_update_address(entry->url);
  if (!archive) return fail(fmt::format("the archive's address is refused: {}", archive.error().text()));
  if (!base::version_is_newer(entry->version, plan_.running_version)) return std::optional<std::string>();
  announced_ = Announced{entry->version, archive->url, std::move(entry->signature)};
  return std::optional<std::string>(entry->version);
}

base::Result<std::string> Updater::download(const UpdateChunkCallback& on_chunk,
                                            const UpdateFinishCallback& on_finish) {
  auto fail = [](std::string message) { return base::fail_rv("update-install", message); };
  if (!announced_) return fail("no update was announced");
  auto public_key = read_minisign_public_key(plan_.public_key);
  if (!public_key) return fail(public_key.error().text());
  auto address = read_update_address(announced_->url);
  auto endpoint = read_update_address(plan_.endpoint);
  if (!address || !endpoint) return fail("the archive's address is refused");
  UpdateFetch fetch{*address, endpoint->origin, plan_.headers, plan_.connect_limit, plan_.silence_limit};
  auto response = fetch_update_resource(*client_, fetch);
  if (!response) return fail(response.error().text());
  if (response->status() < 200 || response->status() > 299)
    return fail(fmt::format("Download request failed with status: {}", response->status()));

  std::optional<uint64_t> total = response->content_length();
  std::string bytes;
  if (total) bytes.reserve(static_cast<size_t>(std::min(*total, kReserveLimit)));
  std::unique_ptr<char[]> chunk(new char[kChunkCapacity]);
  while (true) {
    auto n = response->read(chunk.get(), kChunkCapacity);
    if (!n) return fail(n.error().text());
    if (*n == 0) break;
    bytes.append(chunk.get(), *n);
    if (on_chunk) on_chunk(*n, total);
  }
  if (total && bytes.size() != *total)
    return fail(fmt::format("the archive ended after {} of {} bytes", bytes.size(), *total));
  if (on_finish) on_finish();
  if (auto verified = verify_minisign(*public_key, announced_->signature, bytes); !verified)
    return fail(verified.error().text());
  return bytes;
}

base::Result<void> Updater::install(std::string_view archive) {
  if (!announced_) return base::fail_rv("update-install", "no update was announced");
  if (auto installed = install_update_tree(archive, plan_.install_folder, announced_->version); !installed)
    return base::fail_rv("update-install", installed.error().text());
  return {};
}

}  // namespace scrivlane::platform
