// The payloads of the lifecycle operation commands and the held recovery materials they carry, as
// the page sends them, with their readers.
//
// Every reader accepts the object form and the array form of its type (members in declaration
// order) and answers the first failure's text in the reader kit's patterns (base/json_reader.h).
// Non-empty texts refuse "" with "value must not be empty"; sessions are 1..=2^53-1 with the
// session contract text; datum revisions 1..=2^53-1 with "value must be in 1..=9007199254740991".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/json_reader.h"
#include "ipc/operation_id.h"
#include "store/doc_state.h"

namespace scrivlane::lifecycle {

struct RecoveryMaterialDatum {
  std::string value;
  uint64_t revision = 0;
  std::string value_hash;
  friend bool operator==(const RecoveryMaterialDatum&, const RecoveryMaterialDatum&) = default;
};

// Each field is held or not; null and a missing member both mean not held.
struct RescueMaterialFields {
  std::optional<RecoveryMaterialDatum> note;
  std::optional<RecoveryMaterialDatum> title;
  std::optional<RecoveryMaterialDatum> cite;
  friend bool operator==(const RescueMaterialFields&, const RescueMaterialFields&) = default;
};

struct RescueMaterial {
  std::string id;
  RescueMaterialFields fields;
  friend bool operator==(const RescueMaterial&, const RescueMaterial&) = default;
};

struct HeldRecovery {
  uint64_t session = 0;
  std::vector<RescueMaterial> materials;
  std::string payload_digest;
  friend bool operator==(const HeldRecovery&, const HeldRecovery&) = default;
};

enum class ReloadIntent : uint8_t { Automatic = 0, Chosen = 1 };

struct TransitionTarget {
  struct Open {
    std::string path;
    friend bool operator==(const Open&, const Open&) = default;
  };
  struct Create {
    std::string path;
    friend bool operator==(const Create&, const Create&) = default;
  };
  struct Reload {
    ReloadIntent intent = ReloadIntent::Automatic;
    friend bool operator==(const Reload&, const Reload&) = default;
  };
  struct Close {
    friend bool operator==(const Close&, const Close&) = default;
  };
  struct ExitNormal {
    friend bool operator==(const ExitNormal&, const ExitNormal&) = default;
  };
  struct RestartUpdate {
    friend bool operator==(const RestartUpdate&, const RestartUpdate&) = default;
  };
  std::variant<Open, Create, Reload, Close, ExitNormal, RestartUpdate> value;
  friend bool operator==(const TransitionTarget&, const TransitionTarget&) = default;
};

struct TransitionPolicy {
  struct Preserve {
    friend bool operator==(const Preserve&, const Preserve&) = default;
  };
  struct FollowDisk {
    friend bool operator==(const FollowDisk&, const FollowDisk&) = default;
  };
  struct TakeDisk {
    friend bool operator==(const TakeDisk&, const TakeDisk&) = default;
  };
  struct ReplaceCurrentPath {
    std::string target;
    friend bool operator==(const ReplaceCurrentPath&, const ReplaceCurrentPath&) = default;
  };
  std::variant<Preserve, FollowDisk, TakeDisk, ReplaceCurrentPath> value;
  friend bool operator==(const TransitionPolicy&, const TransitionPolicy&) = default;
};

struct ConflictResolution {
  uint64_t session = 0;
  std::string conflict;
  std::string observed_hash;
  std::string decision;
  friend bool operator==(const ConflictResolution&, const ConflictResolution&) = default;
};

struct TransitionRequest {
  ipc::OperationId operation;
  std::optional<uint64_t> expected_session;
  TransitionTarget target;
  TransitionPolicy policy;
  std::vector<RescueMaterial> recovery_materials;
  std::string recovery_payload_digest;
  std::optional<ConflictResolution> conflict_resolution;
  friend bool operator==(const TransitionRequest&, const TransitionRequest&) = default;
};

struct TransitionPayload {
  TransitionRequest request;
  friend bool operator==(const TransitionPayload&, const TransitionPayload&) = default;
};

struct TransitionStatusPayload {
  std::string client_run;
  ipc::OperationId operation;
  friend bool operator==(const TransitionStatusPayload&, const TransitionStatusPayload&) = default;
};

struct TransitionCancelPayload {
  std::string client_run;
  ipc::OperationId operation;
  std::string fingerprint;
  friend bool operator==(const TransitionCancelPayload&, const TransitionCancelPayload&) = default;
};

struct TransitionAckPayload {
  std::string client_run;
  ipc::OperationId operation;
  friend bool operator==(const TransitionAckPayload&, const TransitionAckPayload&) = default;
};

base::Result<RecoveryMaterialDatum> read_recovery_material_datum(const base::Json& value);
base::Result<RescueMaterial> read_rescue_material(const base::Json& value);
base::Result<HeldRecovery> read_held_recovery(const base::Json& value);
base::Result<TransitionTarget> read_transition_target(const base::Json& value);
base::Result<TransitionPolicy> read_transition_policy(const base::Json& value);
base::Result<ReloadIntent> read_reload_intent(const base::Json& value);
base::Result<ConflictResolution> read_conflict_resolution(const base::Json& value);
base::Result<TransitionRequest> read_transition_request(const base::Json& value);
base::Result<TransitionPayload> read_transition_payload(const base::Json& value);
base::Result<TransitionStatusPayload> read_transition_status_payload(const base::Json& value);
base::Result<TransitionCancelPayload> read_transition_cancel_payload(const base::Json& value);
base::Result<TransitionAckPayload> read_transition_ack_payload(const base::Json& value);

// The store's plain form of the materials: each held field's value, in the request's order.
std::vector<store::RescueEntry> plain_rescue_materials(const std::vector<RescueMaterial>& materials);

}  // namespace scrivlane::lifecycle
