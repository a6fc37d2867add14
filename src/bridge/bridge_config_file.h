// The discovery file "api.json" in the application folder, from which the dictation companion
// learns the bridge's port and token, and the bridge token itself.
//
// The file is one object {"port", "token"} written pretty with two-space indent and no final line
// feed, in mode 0600, through a staged write (staging file, full flush, rename, folder flush). Read
// back, only "token" counts, and only when it is a string of at least 64 bytes; it is then used as
// stored. A new token is 32 bytes from getrandom(2) as 64 lowercase hex digits; it is never
// derived from anything another local user can learn (the process id, the clock), since the
// token is the bridge's only access check.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/os_error.h"

namespace scrivlane::bridge {

inline constexpr std::string_view kBridgeConfigFileName = "api.json";
inline constexpr size_t kBridgeTokenMinBytes = 64;

struct BridgeConfigFile {
  uint16_t port = 0;
  std::string token;

  // {\n  "port": 8737,\n  "token": "…"\n} with no line feed after the brace.
  std::string text() const;
};

// The token held by the discovery file at `path`: a string "token" of at least 64 bytes in a
// JSON object, from a regular file of UTF-8 text. None in every other case (no file, not a
// regular file, unreadable, not UTF-8, not JSON, not an object, no such string, too short).
std::optional<std::string> read_bridge_token(std::string_view path);

// 64 lowercase hex digits of 32 random bytes; "cannot make the bridge token: {failure}" when the
// random bytes cannot be had.
base::Result<std::string> make_bridge_token();

// Writes `file` to `path` (staged, mode 0600 exactly). A failed folder flush after the rename
// still counts as written. Any other failure removes the staging file and answers
// "cannot write {path} ({phase}): {failure}".
base::Result<void> write_bridge_config_file(std::string_view path, const BridgeConfigFile& file);

// Tests only: fills its buffer with random bytes or fails (none: getrandom(2)); answers the one
// installed before.
using RandomBytesSource = std::function<base::OsResult<void>(std::span<uint8_t>)>;
RandomBytesSource set_bridge_random_for_testing(RandomBytesSource source);

}  // namespace scrivlane::bridge
