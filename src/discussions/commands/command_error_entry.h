// An optional command error written as one member of a reply beside a result.
#pragma once

#include <optional>
#include <string_view>

#include "base/json_writer.h"
#include "ipc/command_error.h"

namespace scrivlane::discussions::commands {

// Writes the member `name` into the object `object` is writing: null without an error, else
// {"code", "detail" (when set), "data" (when set)} in that order, compact.
void write_command_error_entry(base::JsonWriter& object, std::string_view name,
                               const std::optional<ipc::V2CommandError>& error);

// Writes the member "data" of an error object being written: the error's JSON value.
void write_data_entry(base::JsonWriter& object, const nlohmann::json& data);

}  // namespace scrivlane::discussions::commands
