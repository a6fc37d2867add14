// The history the launcher hands to a new API engine child, built from a discussion's turns.
#pragma once

#include <cstddef>
#include <vector>

#include "discussions/record/discussion_file.h"
#include "engines/engine_config.h"

namespace scrivlane::engines {

// The most characters the kept history may hold.
inline constexpr size_t kHistoryCharLimit = 400'000;

// Leaves out error turns and a writer turn answered only by an error; merges consecutive turns of
// one role (texts joined by a blank line); keeps the newest entries that together hold at most
// 400,000 characters (an entry that would pass the limit goes with all before it); then drops
// entries from the front until the first is a "user" turn.
std::vector<HistoryTurn> build_api_history(const std::vector<discussions::record::Turn>& turns);

}  // namespace scrivlane::engines
