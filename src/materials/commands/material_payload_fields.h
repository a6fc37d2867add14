// The member rules every material payload shares, beside the session (ipc/session_field.h).
#pragma once

#include <optional>
#include <string>

#include "base/json_reader.h"

namespace scrivlane::materials::commands {

// "material" and "anchor": a string that is not empty; "" is "value must not be empty".
base::Result<std::string> read_non_empty_text(const base::Json& value);

// An optional input text, present: a string (null is refused as a wrong type); "" is accepted
// and becomes absent once trimmed.
base::Result<std::optional<std::string>> read_given_text(const base::Json& value);

}  // namespace scrivlane::materials::commands
