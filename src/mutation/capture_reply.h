// The reply of title and body captures.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "ipc/command_error.h"
#include "mutation/capture_revision_state.h"
#include "mutation/focus_reply.h"
#include "store/snapshot.h"

namespace scrivlane::mutation {

// The result of a modeled body capture.
struct BodyCaptureReply {
  bool structure_changed = false;
  std::vector<std::string> new_ids;
  store::DocumentSnapshot snapshot;
};

struct CaptureReply {
  uint64_t session = 0;
  std::string node;
  uint64_t revision = 0;
  CaptureStatus status = CaptureStatus::Modeled;
  std::optional<ipc::V2CommandError> error;
  // None when failed.
  std::variant<std::monostate, FocusReply, BodyCaptureReply> result;

  // The compact object {"session","node","revision","status","error","result"} in this order:
  // status by name, error null or {code, detail?, data?}, result null, {"focus","snapshot"} or
  // {"structureChanged","newIds","snapshot"}.
  std::string to_json() const;
};

// A failed capture of (session, node, revision) answering `error`.
CaptureReply failed_capture(uint64_t session, std::string node, uint64_t revision, ipc::V2CommandError error);

}  // namespace scrivlane::mutation
