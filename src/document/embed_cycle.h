// The embed-cycle check: no section may embed itself, directly or through other sections.
//
// Edits run it on the edited model before installing it and refuse the edit when it finds a
// cycle, reporting it with embed_cycle_error.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/error.h"
#include "document/model.h"

namespace scrivlane::document {

// One embed cycle of `doc`, or none. The cycle is given as the titles of its sections in embed
// order with the first title repeated at the end (a section embedding itself gives its title
// twice). Only embeds whose target exists count; references never do. Which cycle is reported,
// when there are several, is not fixed.
// Needs: a valid document.
std::optional<std::vector<std::string>> find_embed_cycle(const Document& doc);

// "rv:embed-cycle" with the path joined by " → " as detail.
base::Error embed_cycle_error(std::span<const std::string> path);

}  // namespace scrivlane::document
