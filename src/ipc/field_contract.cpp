/*
 * Builds the refusal texts shared by the wire readers; nothing is checked here, as the caller has
 * already decided to refuse the value.
 */
#include "ipc/field_contract.h"

#include <fmt/format.h>

namespace scrivlane::ipc {

// The bounds are printed before the value: ("session", 0, 1, 5) gives "session must be an integer
// in 1..=5, got 0".
base::Error field_contract_error(std::string_view field, uint64_t value, uint64_t lowest, uint64_t highest) {
  return base::Error(fmt::format("{} must be an integer in {}..={}, got {}", field, lowest, highest, value));
}

base::Error field_contract_error(std::string_view field) {
  return base::Error(fmt::format("{} must not be empty", field));
}

base::Error client_run_empty_error() { return base::Error("client run id must be a non-empty string"); }

base::Error capability_contract_error() {
  return base::Error("capability must satisfy its non-empty/safe-integer contract");
}

base::Error takeover_lease_empty_error() { return base::Error("takeover lease id must be a non-empty string"); }

}  // namespace scrivlane::ipc
