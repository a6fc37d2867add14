/*
 * Reads the JSON payloads of the update commands, one reader per payload type. Each reader is a
 * function-local static, built at the first call and reused by later ones; C++ makes that first
 * construction safe when threads race for it.
 */
#include "update/commands/update_payloads.h"

namespace scrivlane::update::commands {

base::Result<CheckUpdatePayload> read_check_update_payload(const base::Json& value) {
  static const auto record = base::JsonRecord<CheckUpdatePayload>::structure("CheckUpdatePayload", {})
                                 .with_null_text(base::JsonNullText::UnitValue);
  return record.read(value);
}

base::Result<GetUpdateStatusPayload> read_get_update_status_payload(const base::Json& value) {
  static const auto record = base::JsonRecord<GetUpdateStatusPayload>::structure("GetUpdateStatusPayload", {})
                                 .with_null_text(base::JsonNullText::UnitValue);
  return record.read(value);
}

base::Result<InstallUpdatePayload> read_install_update_payload(const base::Json& value) {
  // The table binds the JSON name to its field; its position is what the array form [string] goes
  // by.
  static const auto record =
      base::JsonRecord<InstallUpdatePayload>::structure(
          "InstallUpdatePayload",
          {base::json_member("expectedVersion", &InstallUpdatePayload::expected_version, base::read_json_string)})
          .with_null_text(base::JsonNullText::UnitValue);
  return record.read(value);
}

}  // namespace scrivlane::update::commands
