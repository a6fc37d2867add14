/*
 * Builds one journal event for a material change and hands it to the best-effort append, so the
 * caller gets no result to check.
 */
#include "materials/commands/material_journal.h"

#include <span>
#include <utility>

#include "journal/journal_append.h"
#include "journal/journal_event.h"

namespace scrivlane::materials::commands {

void append_material_event(std::string_view document_path, std::string_view ev, std::string_view node,
                           nlohmann::json extra) {
  const nlohmann::json event = journal::make_journal_event(ev, node, std::move(extra));
  // The span views the local `event` as a list of one.
  journal::append_journal_best_effort(document_path, std::span(&event, 1));
}

}  // namespace scrivlane::materials::commands
