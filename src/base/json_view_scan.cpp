/*
 * Decodes the raw bytes of a scanned JSON string, copying each stretch between escapes in one
 * append and relying on the scanner to have refused malformed escapes beforehand.
 */
#include "base/json_view_scan.h"

#include "base/utf.h"

namespace scrivlane::base {

namespace {

// The value of four hex digits already checked by the scanner.
uint32_t checked_hex4(const char* p) {
  uint32_t value = 0;
  for (int k = 0; k < 4; ++k) {
    const char h = p[k];
    // Setting bit 0x20 folds 'A'-'F' onto 'a'-'f', so 'E' gives 14.
    value = (value << 4) | static_cast<uint32_t>(h <= '9' ? h - '0' : (h | 0x20) - 'a' + 10);
  }
  return value;
}

}  // namespace

void append_json_string_text(std::string_view raw, std::string& out) {
  size_t run = 0;
  for (size_t i = 0; i < raw.size();) {
    if (raw[i] != '\\') {
      ++i;
      continue;
    }
    out.append(raw.data() + run, i - run);
    // In bounds without a test: an accepted string has a whole escape after each backslash.
    const char e = raw[i + 1];
    i += 2;
    switch (e) {
      case 'b':
        out.push_back('\b');
        break;
      case 'f':
        out.push_back('\f');
        break;
      case 'n':
        out.push_back('\n');
        break;
      case 'r':
        out.push_back('\r');
        break;
      case 't':
        out.push_back('\t');
        break;
      case 'u': {
        uint32_t unit = checked_hex4(raw.data() + i);
        i += 4;
        if (unit >= 0xD800 && unit <= 0xDBFF) {
          const uint32_t low = checked_hex4(raw.data() + i + 2);
          i += 6;
          unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
        }
        append_utf8(out, static_cast<char32_t>(unit));
        break;
      }
      default:  // '"', '\\', '/'
        out.push_back(e);
    }
    run = i;
  }
  out.append(raw.data() + run, raw.size() - run);
}

}  // namespace scrivlane::base
