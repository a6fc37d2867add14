#include "ipc/caller_scope.h"

#include "ipc/operation_id.h"

namespace scrivlane::ipc {

base::Result<CallerScope> read_caller_scope(const base::Json& value) {
  using CS = CallerScope;
  using base::json_member;
  using base::json_variant;
  using base::JsonRecord;
  static const base::JsonTaggedEnum<CS> caller(
      "CallerScope",
      {
          json_variant<CS>("ui", JsonRecord<CS::Ui>::variant(
                                     "CallerScope", "Ui",
                                     {json_member("clientRun", &CS::Ui::client_run, read_client_run),
                                      json_member("resource", &CS::Ui::resource, read_resource_scope)})),
          json_variant<CS>("pure", JsonRecord<CS::Pure>::variant("CallerScope", "Pure", {})),
      });
  return caller.read(value);
}

}  // namespace scrivlane::ipc
