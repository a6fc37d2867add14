// One journal event of a document mutation, appended alone and best effort.
#pragma once

#include <string_view>

#include <nlohmann/json.hpp>

namespace scrivlane::mutation {

// Appends {ts, ev, node, members of `extra`} alone to the journal of the document whose source
// path is `source_path`. A failed append fails nothing: its text becomes the last journal error.
void append_journal_line(std::string_view source_path, std::string_view ev, std::string_view node,
                         nlohmann::json extra = nlohmann::json::object());

}  // namespace scrivlane::mutation
