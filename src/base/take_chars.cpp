#include "base/take_chars.h"

namespace scrivlane::base {

std::string take_chars(std::string_view text, size_t n) {
  size_t pos = 0;
  for (size_t count = 0; pos < text.size() && count < n; ++count) {
    ++pos;
    // Continuation bytes belong to the character they follow.
    while (pos < text.size() && (static_cast<unsigned char>(text[pos]) & 0xC0) == 0x80) ++pos;
  }
  return std::string(text.substr(0, pos));
}

std::string_view drop_cut_sequence(std::string_view bytes) {
  // Walk back over at most three continuation bytes to the lead byte of the last sequence.
  size_t back = 0;
  while (back < 3 && back < bytes.size() && (static_cast<unsigned char>(bytes[bytes.size() - 1 - back]) & 0xC0) == 0x80)
    ++back;
  if (back == bytes.size()) return bytes;
  unsigned char lead = static_cast<unsigned char>(bytes[bytes.size() - 1 - back]);
  size_t length = lead < 0x80             ? 1
                  : (lead & 0xE0) == 0xC0 ? 2
                  : (lead & 0xF0) == 0xE0 ? 3
                  : (lead & 0xF8) == 0xF0 ? 4
                                          : 1;
  if (back + 1 < length) return bytes.substr(0, bytes.size() - 1 - back);
  return bytes;
}

}  // namespace scrivlane::base
