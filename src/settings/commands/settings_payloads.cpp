/*
 * Turns the JSON payload of each settings command into its typed struct by way of a record that
 * describes the members. Each reader passes the value to its record and returns the outcome as it
 * comes, errors included, so the differences between commands lie in the record descriptions
 * alone.
 */
#include "settings/commands/settings_payloads.h"

namespace scrivlane::settings::commands {

base::Result<ReadSettings> read_read_settings(const base::Json& value) {
  // A function-local static is built once, at the first call, even when several threads arrive
  // together; later calls share the const record.
  static const auto record =
      base::JsonRecord<ReadSettings>::structure("ReadSettings", {}).with_null_text(base::JsonNullText::UnitValue);
  return record.read(value);
}

base::Result<SetApiKey> read_set_api_key(const base::Json& value) {
  static const auto record =
      base::JsonRecord<SetApiKey>::structure(
          "SetApiKey", {base::json_member("provider", &SetApiKey::provider, read_api_key_provider),
                        base::json_member("key", &SetApiKey::key, read_settings_string)})
          .with_null_text(base::JsonNullText::UnitValue);
  return record.read(value);
}

base::Result<ListModels> read_list_models(const base::Json& value) {
  static const auto record =
      base::JsonRecord<ListModels>::structure(
          "ListModels",
          {base::json_member("agent", &ListModels::agent, read_agent_kind),
           base::json_member("baseUrl", &ListModels::base_url, read_settings_string, base::JsonPresence::Defaulted)})
          .with_null_text(base::JsonNullText::UnitValue);
  return record.read(value);
}

}  // namespace scrivlane::settings::commands
