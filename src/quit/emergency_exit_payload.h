// The payload of the emergency exit, as the page sends it, with its reader.
//
// {"policy": EmergencyExitPolicy, "heldRecovery": HeldRecovery or null} or the two values in that
// order; both members are required ("heldRecovery" is present even when the page holds nothing).
// The policy is tagged by "kind" and has the one variant "forced-exit" {"deadlineMs"}, also read
// as [kind, deadlineMs]. Refusals follow the reader kit's patterns: "struct
// EmergencyExitPayload", "internally tagged enum EmergencyExitPolicy", "struct variant
// EmergencyExitPolicy::ForcedExit with 1 element"; "deadlineMs" 0 or above 2^53-1 is
// "value must be in 1..=9007199254740991"; the held recovery's texts are its own reader's.
#pragma once

#include <cstdint>
#include <optional>

#include "base/json_reader.h"
#include "lifecycle/transition_request.h"

namespace scrivlane::quit {

struct EmergencyExitPolicy {
  struct ForcedExit {
    uint64_t deadline_ms = 0;  // 1..=2^53-1: the longest wait for the rescue save
    friend bool operator==(const ForcedExit&, const ForcedExit&) = default;
  };
  ForcedExit forced_exit;  // the one variant
  friend bool operator==(const EmergencyExitPolicy&, const EmergencyExitPolicy&) = default;
};

struct EmergencyExitPayload {
  EmergencyExitPolicy policy;
  std::optional<lifecycle::HeldRecovery> held_recovery;  // none when the page holds nothing
  friend bool operator==(const EmergencyExitPayload&, const EmergencyExitPayload&) = default;
};

base::Result<EmergencyExitPolicy> read_emergency_exit_policy(const base::Json& value);
base::Result<EmergencyExitPayload> read_emergency_exit_payload(const base::Json& value);

}  // namespace scrivlane::quit
