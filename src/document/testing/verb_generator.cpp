/*
 * Draws two ids, then a kind by weight, then a title for the kinds that take one. All randomness
 * comes from the caller's generator, so the same document and generator state give the same verb.
 * The ids are drawn independently, so a move may name one section as both node and target.
 */
#include "document/testing/verb_generator.h"

#include <string>
#include <vector>

namespace scrivlane::document::testing {
namespace {

// Rolls 0 to 3 give the root and 4 or 5 the unknown id, leaving 94 in 100 for the list. The list
// must not be empty, since its size is the divisor.
std::string pick_id(const std::vector<std::string>& ids, std::mt19937_64& rng) {
  uint64_t roll = rng() % 100;
  if (roll < 4) return std::string(kRootId);
  if (roll < 6) return "01ZZZZZZZZZZZZZZZZZZZZZZZZ";  // not in the document
  return ids[rng() % ids.size()];
}

std::string pick_title(std::mt19937_64& rng) {
  static constexpr const char* kTitles[] = {"",      "新的一章", "  Spaced  ", "two\nlines", "**Bold**",
                                            "雨 夜", "_em_",     "x\r\ny",     "𝄞 astral"};
  return kTitles[rng() % std::size(kTitles)];
}

}  // namespace

Verb random_verb(const Document& doc, std::mt19937_64& rng) {
  std::vector<std::string> ids = doc.subtree_ids(kRootId);
  std::string node = pick_id(ids, rng);
  std::string other = pick_id(ids, rng);
  // Sibling and structural moves are drawn more often: they are where verbs go wrong.
  static constexpr int kWeights[18] = {3, 2, 3, 4, 4, 4, 5, 4, 4, 5, 5, 3, 2, 2, 1, 1, 1, 3};
  int total = 0;
  for (int w : kWeights) total += w;
  // The weights add up to 56, and entry i belongs to case i. A roll of 9 loses 3, 2 and 3, leaving
  // 1, which is below the next weight 4, so the kind is 3, a Merge.
  int roll = static_cast<int>(rng() % static_cast<uint64_t>(total));
  size_t kind = 0;
  while (roll >= kWeights[kind]) roll -= kWeights[kind++];
  switch (kind) {
    case 0:
      return Verb::Add{node, pick_title(rng)};
    case 1:
      return Verb::AddBefore{node, pick_title(rng)};
    case 2:
      return Verb::Child{node, pick_title(rng)};
    case 3:
      return Verb::Merge{node};
    case 4:
      return Verb::Promote{node};
    case 5:
      return Verb::Demote{node};
    case 6:
      return Verb::Move{node, other};
    case 7:
      return Verb::MoveUp{node};
    case 8:
      return Verb::MoveDown{node};
    case 9:
      return Verb::MoveBefore{node, other};
    case 10:
      return Verb::MoveAfter{node, other};
    case 11:
      return Verb::Wrap{node, pick_title(rng)};
    case 12:
      return Verb::Aside{node};
    case 13:
      return Verb::Rename{node, pick_title(rng)};
    case 14:
      return Verb::Rel{node};
    case 15:
      return Verb::Epi{node};
    case 16:
      return Verb::Status{node};
    default:
      return Verb::Delete{node};
  }
}

}  // namespace scrivlane::document::testing
