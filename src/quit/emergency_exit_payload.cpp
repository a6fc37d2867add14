/*
 * Turns the page's JSON into an EmergencyExitPayload by way of two static descriptors, each built
 * on first use. The payload record hands its policy member to the tagged enum and its held
 * recovery to a wrapper that accepts null before calling the lifecycle reader. Refusals travel
 * back as the error of the Result.
 */
#include "quit/emergency_exit_payload.h"

#include <utility>

#include "ipc/operation_id.h"

namespace scrivlane::quit {

namespace {

using base::Json;
using base::json_member;
using base::JsonRecord;
using base::Result;

// Null becomes a successful Result around an empty optional, so a page that holds nothing is
// distinct from a refusal. An absent member is refused by the record instead.
Result<std::optional<lifecycle::HeldRecovery>> read_nullable_held_recovery(const Json& value) {
  if (value.is_null()) return std::nullopt;
  auto read = lifecycle::read_held_recovery(value);
  if (!read) return std::unexpected(std::move(read.error()));
  return std::move(*read);
}

const base::JsonTaggedEnum<EmergencyExitPolicy>& policy_enum() {
  using P = EmergencyExitPolicy;
  // Never deleted, so the descriptor stays usable by other threads during static destruction.
  static const auto* e = new base::JsonTaggedEnum<P>(
      "EmergencyExitPolicy",
      {
          base::json_variant<P>(
              "forced-exit", JsonRecord<P::ForcedExit>::variant("EmergencyExitPolicy", "ForcedExit",
                                                                {json_member("deadlineMs", &P::ForcedExit::deadline_ms,
                                                                             ipc::read_operation_sequence)})),
      });
  return *e;
}

const JsonRecord<EmergencyExitPayload>& payload_record() {
  using E = EmergencyExitPayload;
  static const auto* record = new JsonRecord<E>(JsonRecord<E>::structure(
      "EmergencyExitPayload", {
                                  json_member("policy", &E::policy, read_emergency_exit_policy),
                                  json_member("heldRecovery", &E::held_recovery, read_nullable_held_recovery),
                              }));
  return *record;
}

}  // namespace

Result<EmergencyExitPolicy> read_emergency_exit_policy(const Json& value) { return policy_enum().read(value); }
Result<EmergencyExitPayload> read_emergency_exit_payload(const Json& value) { return payload_record().read(value); }

}  // namespace scrivlane::quit
