// The reader of a payload's "session" member, shared by every command family that names the
// open document's session.
#pragma once

#include <cstdint>

#include "base/json_reader.h"

namespace scrivlane::ipc {

// Reads a session number, an integer in 1..=9007199254740991.
// - Not an integer: "invalid type: {}, expected u64" (a float is described as "floating point
//   `1.0`"); a negative integer: "invalid value: integer `-1`, expected u64".
// - 0 or above the bound: "session must be an integer in 1..=9007199254740991, got {value}".
base::Result<uint64_t> read_session_field(const base::Json& value);

}  // namespace scrivlane::ipc
