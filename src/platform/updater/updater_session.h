// The shell's self-update facility, as its builder made it: one updater checks the release manifest
// at its endpoint, downloads the archive the manifest names for this machine while it reports the
// bytes received, verifies the archive's minisign signature with the configured public key, and
// installs the archive's tree in place of the install folder.
//
// Both requests carry the builder's "accept" header; every other header of the builder (the user's
// token in "authorization") goes only to the endpoint's origin (scheme, host and port). Redirects
// are followed by hand, at most five, https only (http only between loopback hosts); a connection
// fails when it is silent for the silence limit or takes the connect limit to open.
//
// Every failure already carries its code: "rv:update-manifest {message}" for the check,
// "rv:update-install {message}" for the download and the install. Callers pass them on unchanged.
// An updater is used by one thread at a time.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "platform/https_client.h"

namespace scrivlane::platform {

// Called for every piece of the archive's body as it arrives: its length, and the length the answer
// stated for the whole body (none when it stated none).
using UpdateChunkCallback = std::function<void(uint64_t chunk_length, std::optional<uint64_t> total_length)>;
// Called once when the whole body was received, before the signature is verified.
using UpdateFinishCallback = std::function<void()>;

// What a built updater works with (made by UpdaterBuilder::build).
struct UpdaterPlan {
  std::string endpoint;         // the manifest's address
  std::string public_key;       // the minisign public key file's text
  std::string running_version;  // the running program's version
  std::string machine;          // the key of this machine's archive in the manifest (uname's machine)
  std::string install_folder;   // the folder the update replaces
  HttpHeaders headers;          // given to the builder, in order
  std::chrono::milliseconds connect_limit{30000};
  std::chrono::milliseconds silence_limit{60000};
};

class Updater {
 public:
  Updater(std::shared_ptr<HttpsClient> client, UpdaterPlan plan);

  // Reads the manifest at the endpoint. Answers the announced version when it is newer than the
  // running one (by base's version order), none when it is not. Fails with "rv:update-manifest …"
  // when the manifest cannot be fetched or read, has no archive for this machine, or names an archive
  // address that is not https (http only to a loopback address) or holds user info or a backslash.
  base::Result<std::optional<std::string>> check();

  // Downloads the archive that the last successful check announced, calling `on_chunk` for every
  // piece and `on_finish` at the end of the body, and verifies its signature. Answers the archive's
  // bytes. Fails with "rv:update-install …": no announced update, an answer outside 200 to 299
  // ("Download request failed with status: {status}"), a body cut short or silent for the silence
  // limit, a signature that does not verify with the configured key.
  base::Result<std::string> download(const UpdateChunkCallback& on_chunk, const UpdateFinishCallback& on_finish);

  // Installs the verified archive's tree in place of the install folder, whole or not at all, when
  // the tree records the version the last successful check announced (updater_install.h). Fails
  // with "rv:update-install …", leaving the install folder as it was: no announced update, a tree
  // of another version ("the archive's tree is version {recorded}, not the announced {version}").
  base::Result<void> install(std::string_view archive);

  const UpdaterPlan& plan() const { return plan_; }

 private:
  struct Announced {
    std::string version;
    std::string url;
    std::string signature;  // the minisign signature file's text
  };

  std::shared_ptr<HttpsClient> client_;
  UpdaterPlan plan_;
  std::optional<Announced> announced_;
};

}  // namespace scrivlane::platform
