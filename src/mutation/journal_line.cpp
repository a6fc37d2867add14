/*
 * Wraps the single event in an array of one, the form the append call takes, and passes on no
 * result, so callers cannot depend on it.
 */
#include "mutation/journal_line.h"

#include <array>
#include <utility>

#include "journal/journal_append.h"
#include "journal/journal_event.h"

namespace scrivlane::mutation {

void append_journal_line(std::string_view source_path, std::string_view ev, std::string_view node,
                         nlohmann::json extra) {
  const std::array<nlohmann::json, 1> events{journal::make_journal_event(ev, node, std::move(extra))};
  journal::append_journal_best_effort(source_path, events);
}

}  // namespace scrivlane::mutation
