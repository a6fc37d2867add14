// Replacing byte ranges of a text in one pass: the label refresh and the reparse that gives
// repeated ids and roles up both edit a text at several places at once.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace scrivlane::document {

// The bytes [start, end) of a text, to be replaced by `text`.
struct TextEdit {
  size_t start = 0;
  size_t end = 0;
  std::string text;
};

// `source` with every edit applied, copied once into a text of its own.
// Needs: the edits sorted by start, none overlapping another, each within `source`.
std::string apply_text_edits(std::string_view source, const std::vector<TextEdit>& edits);

}  // namespace scrivlane::document
