/*
 * Filters and merges the turns in one forward pass, then walks back from the newest entry to find
 * how much fits.
 */
#include "engines/api_history.h"

#include "base/utf.h"

namespace scrivlane::engines {

std::vector<HistoryTurn> build_api_history(const std::vector<discussions::record::Turn>& turns) {
  std::vector<HistoryTurn> merged;
  for (size_t i = 0; i < turns.size(); ++i) {
    const auto& turn = turns[i];
    if (turn.error) continue;
    // The error turn after it is dropped by the check above on its own round, so question and
    // failed answer both vanish.
    if (turn.role == "user" && i + 1 < turns.size() && turns[i + 1].role == "assistant" && turns[i + 1].error) continue;
    if (!merged.empty() && merged.back().role == turn.role) {
      merged.back().text += "\n\n";
      merged.back().text += turn.text;
    } else {
      merged.push_back({turn.role, turn.text});
    }
  }
  size_t first_kept = merged.size();
  size_t total = 0;
  while (first_kept > 0) {
    // The limit counts characters, not bytes, and includes the blank lines added by merging.
    total += base::scalar_count(merged[first_kept - 1].text);
    if (total > kHistoryCharLimit) break;
    --first_kept;
  }
  while (first_kept < merged.size() && merged[first_kept].role != "user") ++first_kept;
  return std::vector<HistoryTurn>(std::make_move_iterator(merged.begin() + static_cast<std::ptrdiff_t>(first_kept)),
                                  std::make_move_iterator(merged.end()));
}

}  // namespace scrivlane::engines
