// The release manifest at the updater's endpoint:
//   {"version": "0.17.0", "archives": {"x86_64": {"url": "https://…", "signature": "…"}}}
// keyed by machine (uname's machine name); "signature" is the Base64 of the archive's minisign
// signature file. Other members are ignored.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace scrivlane::platform {

struct UpdateManifestEntry {
  std::string version;
  std::string url;
  std::string signature;  // the decoded signature file
};

// Reads the manifest's version and the archive of `machine`. Fails with a message for a text that
// is not JSON, a missing or empty member, a member of the wrong kind, no archive for `machine`, or a
// signature that is not Base64.
base::Result<UpdateManifestEntry> read_update_manifest(std::string_view text, std::string_view machine);

}  // namespace scrivlane::platform
