// Shared field contracts of the wire readers: safe-integer ranges and non-empty texts.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/error.h"
#include "base/safe_counter.h"

namespace scrivlane::ipc {

// "{field} must be an integer in {lowest}..={highest}, got {value}"
base::Error field_contract_error(std::string_view field, uint64_t value, uint64_t lowest, uint64_t highest);
// "{field} must not be empty"
base::Error field_contract_error(std::string_view field);

// "client run id must be a non-empty string" (every "clientRun" member).
base::Error client_run_empty_error();
// "capability must satisfy its non-empty/safe-integer contract"
base::Error capability_contract_error();
// "takeover lease id must be a non-empty string"
base::Error takeover_lease_empty_error();

}  // namespace scrivlane::ipc
