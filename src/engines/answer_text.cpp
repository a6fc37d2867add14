#include "engines/answer_text.h"

#include <vector>

namespace scrivlane::engines {

namespace {
// A value (its own storage and the allocation behind a text, an array or an object) and a member
// (its map node and name), roughly as the JSON library lays them out.
constexpr size_t kValueCost = 48;
constexpr size_t kMemberCost = 80;
}  // namespace

TurnResult<void> AnswerText::append(std::string_view piece) {
  if (auto held = hold(piece.size()); !held) return held;
  text_.append(piece);
  return {};
}

TurnResult<void> AnswerText::hold(size_t bytes) {
  if (bytes > limit_ - held_) return std::unexpected(std::string(kAnswerTooLarge));
  held_ += bytes;
  return {};
}

size_t json_held_size(const base::Json& value) {
  size_t total = 0;
  std::vector<const base::Json*> pending = {&value};
  while (!pending.empty()) {
    const base::Json* v = pending.back();
    pending.pop_back();
    total += kValueCost;
    if (v->is_string()) {
      total += v->get_ref<const std::string&>().size();
    } else if (v->is_array()) {
      for (const base::Json& element : *v) pending.push_back(&element);
    } else if (v->is_object()) {
      for (auto it = v->begin(); it != v->end(); ++it) {
        total += kMemberCost + it.key().size();
        pending.push_back(&it.value());
      }
    }
  }
  return total;
}

}  // namespace scrivlane::engines
