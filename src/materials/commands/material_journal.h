// The one journal event each changing material command appends once its record change succeeded.
#pragma once

#include <string_view>

#include <nlohmann/json.hpp>

namespace scrivlane::materials::commands {

// Appends make_journal_event(ev, node, extra) to the journal of `document_path`, best effort: a
// failure is kept as the last journal error and does not fail the command. Takes the journal's
// path lock inside; the caller may hold `DocState` and a record lock.
void append_material_event(std::string_view document_path, std::string_view ev, std::string_view node,
                           nlohmann::json extra);

}  // namespace scrivlane::materials::commands
