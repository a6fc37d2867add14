/*
 * Reads the platform command payloads through records built once on first use, leaving the
 * operation's own checks to read_operation_id.
 */
#include "ipc/platform_payloads.h"

namespace scrivlane::ipc {

base::Result<RelaunchPayload> read_relaunch_payload(const base::Json& value) {
  static const auto record = base::JsonRecord<RelaunchPayload>::structure(
      "RelaunchPayload", {base::json_member("operation", &RelaunchPayload::operation, read_operation_id)});
  return record.read(value);
}

base::Result<ReadClipboardPayload> read_read_clipboard_payload(const base::Json& value) {
  // The empty member list is what makes any member or element an error.
  static const auto record = base::JsonRecord<ReadClipboardPayload>::structure("ReadClipboardPayload", {});
  return record.read(value);
}

}  // namespace scrivlane::ipc
