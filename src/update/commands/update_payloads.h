// The payloads of the update commands. Null is named "unit value" in their refusals.
#pragma once

#include <string>

#include "base/json_reader.h"

namespace scrivlane::update::commands {

// {} or [] and nothing else: "unknown field `{}`, there are no fields" (the first member in key
// order); "invalid length {n}, expected fewer elements in array"; any other value "invalid type:
// {}, expected struct CheckUpdatePayload".
struct CheckUpdatePayload {
  friend bool operator==(const CheckUpdatePayload&, const CheckUpdatePayload&) = default;
};
base::Result<CheckUpdatePayload> read_check_update_payload(const base::Json& value);

// The same rules, "struct GetUpdateStatusPayload".
struct GetUpdateStatusPayload {
  friend bool operator==(const GetUpdateStatusPayload&, const GetUpdateStatusPayload&) = default;
};
base::Result<GetUpdateStatusPayload> read_get_update_status_payload(const base::Json& value);

// {"expectedVersion": string} or [string], exactly; the empty string passes (the claim refuses it).
struct InstallUpdatePayload {
  std::string expected_version;
  friend bool operator==(const InstallUpdatePayload&, const InstallUpdatePayload&) = default;
};
base::Result<InstallUpdatePayload> read_install_update_payload(const base::Json& value);

}  // namespace scrivlane::update::commands
