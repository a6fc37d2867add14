// Sets up the shell's updater from the shell's updater settings, the running program and the
// request headers the caller adds.
//
// Every failure carries the code "update-builder" ("rv:update-builder {message}"); no message ever
// holds a header's value.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "platform/https_client.h"
#include "platform/shell/shell.h"
#include "platform/updater/updater_session.h"

namespace scrivlane::platform {

// The file whose presence in a folder marks it as a Scrivlane install folder. The build writes it
// with the version of its tree on one line; an update installs a tree only when that version is
// the one the release announced (updater_install.h).
inline constexpr std::string_view kInstallMarker = ".scrivlane-install";

struct UpdaterOptions {
  // The shell's updater settings: exactly one endpoint (https; http only to a loopback address) and
  // the Base64 text of a minisign Ed25519 public key file.
  UpdaterSettings settings;
  // The running program's version; an update is a newer one.
  std::string running_version;
  // The running program's path; its install folder is the folder above its "bin" folder.
  std::string program_path;
  // Tests only: a PEM file of certificates trusted in place of the system's trust store.
  std::string trust_anchor_file;
  // Tests only: shorter limits on connecting and on a silent connection.
  std::chrono::milliseconds connect_limit{30000};
  std::chrono::milliseconds silence_limit{60000};
};

// The install folder of the program at `program_path`: the folder above the program's "bin" folder,
// when it holds the install marker and is neither below /usr nor a build tree (a folder holding
// "CMakeCache.txt"). Fails with "rv:update-builder …" otherwise.
base::Result<std::string> install_folder_of(std::string_view program_path);

class UpdaterBuilder {
 public:
  explicit UpdaterBuilder(UpdaterOptions options);

  // Adds a header sent with the updater's requests. Refuses an invalid name or value; the message
  // names the header, never its value.
  base::Result<void> add_header(std::string_view name, std::string_view value);

  // Builds the updater: refuses settings other than one usable endpoint and one minisign Ed25519
  // public key, and a program with no install folder.
  base::Result<std::unique_ptr<Updater>> build() const;

 private:
  UpdaterOptions options_;
  HttpHeaders headers_;
};

}  // namespace scrivlane::platform
