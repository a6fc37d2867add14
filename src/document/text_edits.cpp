/*
 * Sums the final length first so that the output is reserved once, then copies the gap before each
 * edit, its replacement, and last the tail.
 */
#include "document/text_edits.h"

namespace scrivlane::document {

std::string apply_text_edits(std::string_view source, const std::vector<TextEdit>& edits) {
  size_t size = source.size();
  for (const TextEdit& e : edits) size = size - (e.end - e.start) + e.text.size();
  std::string out;
  out.reserve(size);
  size_t copied = 0;
  for (const TextEdit& e : edits) {
    out.append(source.substr(copied, e.start - copied));
    out.append(e.text);
    copied = e.end;
  }
  out.append(source.substr(copied));
  return out;
}

}  // namespace scrivlane::document
