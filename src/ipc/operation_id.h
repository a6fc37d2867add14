// OperationId: one lifecycle operation of one client run, and the readers of its members.
#pragma once

#include <cstdint>
#include <string>

#include "base/json_reader.h"

namespace scrivlane::ipc {

struct OperationId {
  std::string client_run;  // "clientRun", not empty
  uint64_t sequence = 0;   // 1..=9007199254740991

  friend bool operator==(const OperationId&, const OperationId&) = default;
};

// A "clientRun" member: not a string is "invalid type: {}, expected a string"; the empty text
// is "client run id must be a non-empty string".
base::Result<std::string> read_client_run(const base::Json& value);

// An operation sequence (also the revision of a recovery material datum): the integer checks of
// read_json_u64, then a value outside 1..=9007199254740991 is
// "value must be in 1..=9007199254740991" (naming neither the field nor the value).
base::Result<uint64_t> read_operation_sequence(const base::Json& value);

// {clientRun, sequence} or [clientRun, sequence]; "struct OperationId" otherwise.
base::Result<OperationId> read_operation_id(const base::Json& value);

}  // namespace scrivlane::ipc
