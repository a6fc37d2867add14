#include "update/commands/update_payloads.h"

namespace scrivlane::update::commands {

namespace {

template <class T>
base::JsonRecord<T> unit_null(base::JsonRecord<T> record) {
  record.set_null_text(base::JsonNullText::UnitValue);
  return record;
}

}  // namespace

base::Result<CheckUpdatePayload> read_check_update_payload(const base::Json& value) {
  static const auto record = unit_null(base::JsonRecord<CheckUpdatePayload>::structure("CheckUpdatePayload", {}));
  return record.read(value);
}

base::Result<GetUpdateStatusPayload> read_get_update_status_payload(const base::Json& value) {
  static const auto record =
      unit_null(base::JsonRecord<GetUpdateStatusPayload>::structure("GetUpdateStatusPayload", {}));
  return record.read(value);
}

base::Result<InstallUpdatePayload> read_install_update_payload(const base::Json& value) {
  static const auto record = unit_null(base::JsonRecord<InstallUpdatePayload>::structure(
      "InstallUpdatePayload",
      {base::json_member("expectedVersion", &InstallUpdatePayload::expectedVersion, base::read_json_string)}));
  return record.read(value);
}

}  // namespace scrivlane::update::commands
