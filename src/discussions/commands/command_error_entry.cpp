/*
 * Writes an optional error into a reply. The key is written before the error is tested, so the
 * member is present either way.
 */
#include "discussions/commands/command_error_entry.h"

namespace scrivlane::discussions::commands {

void write_command_error_entry(base::JsonWriter& object, std::string_view name,
                               const std::optional<ipc::V2CommandError>& error) {
  object.key(name);
  if (!error) {
    object.null();
    return;
  }
  object.begin_object().key("code").string(error->code);
  // An unset detail or data drops its key altogether; only a missing error becomes null.
  if (error->detail) object.key("detail").string(*error->detail);
  if (error->data) write_data_entry(object, *error->data);
  object.end_object();
}

void write_data_entry(base::JsonWriter& object, const nlohmann::json& data) { object.key("data").value(data); }

}  // namespace scrivlane::discussions::commands
