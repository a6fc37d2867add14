/*
 * Checks everything an updater depends on before one is created, so that a bad setting shows up as
 * an error from the builder. Headers are checked as they are added; build() then goes through the
 * endpoint, key, version, install folder and machine name, builds the HTTPS client, and moves it
 * with a filled plan into the Updater. The first failed check ends the build.
 */
#include "platform/updater/updater_builder.h"

#include <sys/utsname.h>

#include <filesystem>
#include <utility>

#include <fmt/format.h>

#include "platform/updater/updater_origin.h"
#include "platform/updater/updater_signature.h"

namespace scrivlane::platform {

namespace {

namespace fs = std::filesystem;

std::unexpected<base::Error> refuse(std::string_view message) { return base::fail_rv("update-builder", message); }

}  // namespace

// Accepts only a program laid out as folder/bin/program: "/opt/app/bin/scrivlane" gives
// "/opt/app".
base::Result<std::string> install_folder_of(std::string_view program_path) {
  std::error_code ec;
  // Resolves symbolic links in the part of the path that exists, so the checks below judge where
  // the program really is and not the link it was started through.
  fs::path program = fs::weakly_canonical(fs::path(program_path), ec);
  if (ec || program.empty()) return refuse(fmt::format("cannot read the program path {}", program_path));
  fs::path bin = program.parent_path();
  if (bin.filename() != "bin" || bin.parent_path() == bin)
    return refuse(fmt::format("the program {} is not in an install folder's bin folder", program.string()));
  fs::path folder = bin.parent_path();
  // A program directly in "/bin" would make the root its install folder.
  if (folder == folder.root_path()) return refuse("the program's install folder cannot be the root folder");
  auto usr = folder.lexically_relative("/usr");
  // The relative path starts with ".." only when the folder lies outside /usr: "/opt/app" gives
  // "../opt/app" and passes, while "/usr/local" gives "local" and "/usr" gives ".", and both are
  // refused.
  if (!usr.empty() && *usr.begin() != "..")
    return refuse(fmt::format("the program below {} is managed by the system", folder.string()));
  if (fs::exists(folder / "CMakeCache.txt", ec))
    return refuse(fmt::format("the program runs from the build tree {}", folder.string()));
  // A marker that is missing or can't be examined gives false, so either case is refused.
  if (!fs::is_regular_file(folder / kInstallMarker, ec))
    return refuse(fmt::format("{} holds no {}", folder.string(), kInstallMarker));
  return folder.string();
}

UpdaterBuilder::UpdaterBuilder(UpdaterOptions options) : options_(std::move(options)) {}

base::Result<void> UpdaterBuilder::add_header(std::string_view name, std::string_view value) {
  // A refused header is not kept, and the headers added before it stay.
  if (auto ok = check_header(name, value); !ok) return refuse(ok.error().text());
  headers_.emplace_back(std::string(name), std::string(value));
  return {};
}

base::Result<std::unique_ptr<Updater>> UpdaterBuilder::build() const {
  const UpdaterSettings& settings = options_.settings;
  if (settings.endpoints.size() != 1)
    return refuse(fmt::format("the updater needs exactly one endpoint, not {}", settings.endpoints.size()));
  // The parsed address serves only as a check; the plan carries the setting's original text.
  auto endpoint = read_update_address(settings.endpoints.front());
  if (!endpoint) return refuse(fmt::format("the endpoint is refused: {}", endpoint.error().text()));
  auto key_file = decode_base64(settings.pubkey);
  if (!key_file) return refuse("the public key is not the Base64 of a minisign public key file");
  auto key = read_minisign_public_key(*key_file);
  if (!key) return refuse(key.error().text());
  if (options_.running_version.empty()) return refuse("the running version is empty");
  auto folder = install_folder_of(options_.program_path);
  // This error already comes from refuse, so it is passed on without being wrapped again.
  if (!folder) return std::unexpected(std::move(folder.error()));
  utsname machine{};
  if (::uname(&machine) != 0) return refuse("cannot read the machine's name");

  HttpsClientSettings client_settings;
  client_settings.user_agent = "Scrivlane/" + options_.running_version;
  client_settings.connect_timeout = options_.connect_limit;
  client_settings.trust_anchor_file = options_.trust_anchor_file;
  auto client = HttpsClient::build(std::move(client_settings));
  if (!client) return refuse(client.error().text());

  UpdaterPlan plan;
  plan.endpoint = settings.endpoints.front();
  // The plan takes the decoded text of the key file; the key parsed above only proves that it can
  // be read.
  plan.public_key = *key_file;
  plan.running_version = options_.running_version;
  plan.machine = machine.machine;
  plan.install_folder = *folder;
  // Copied, as build() is const and leaves the builder's own headers in place.
  plan.headers = headers_;
  plan.connect_limit = options_.connect_limit;
  plan.silence_limit = options_.silence_limit;
  return std::make_unique<Updater>(std::move(*client), std::move(plan));
}

}  // namespace scrivlane::platform
