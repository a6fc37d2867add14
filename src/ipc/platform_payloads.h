// Payloads of the platform commands: relaunch after an update and reading the clipboard.
#pragma once

#include "base/json_reader.h"
#include "ipc/operation_id.h"

namespace scrivlane::ipc {

struct RelaunchPayload {
  OperationId operation;
  friend bool operator==(const RelaunchPayload&, const RelaunchPayload&) = default;
};

struct ReadClipboardPayload {
  friend bool operator==(const ReadClipboardPayload&, const ReadClipboardPayload&) = default;
};

// {operation} or [operation]; other members "unknown field `{}`, expected `operation`", too
// many elements "invalid length {n}, expected fewer elements in array"; anything else
// "invalid type: {}, expected struct RelaunchPayload".
base::Result<RelaunchPayload> read_relaunch_payload(const base::Json& value);

// {} or []; a member "unknown field `{}`, there are no fields" (the first in name order), an
// element "invalid length {n}, expected fewer elements in array"; anything else
// "invalid type: {}, expected struct ReadClipboardPayload".
base::Result<ReadClipboardPayload> read_read_clipboard_payload(const base::Json& value);

}  // namespace scrivlane::ipc
