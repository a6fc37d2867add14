#include "bridge/flat_json_scan.h"

#include <cstring>

#include "base/utf.h"

namespace scrivlane::bridge {
namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool scan_hex4(std::string_view s, size_t& i, uint32_t& out) {
  if (i + 4 > s.size()) return false;
  out = 0;
  for (size_t k = 0; k < 4; ++k) {
    const int d = hex_digit(s[i + k]);
    if (d < 0) return false;
    out = out * 16 + static_cast<uint32_t>(d);
  }
  i += 4;
  return true;
}

// The escape after a backslash at s[i]; its character appended to `out` when given.
bool scan_escape(std::string_view s, size_t& i, std::string* out) {
  if (i >= s.size()) return false;
  char plain = 0;
  switch (s[i++]) {
    case '"':
      plain = '"';
      break;
    case '\\':
      plain = '\\';
      break;
    case '/':
      plain = '/';
      break;
    case 'b':
      plain = '\b';
      break;
    case 'f':
      plain = '\f';
      break;
    case 'n':
      plain = '\n';
      break;
    case 'r':
      plain = '\r';
      break;
    case 't':
      plain = '\t';
      break;
    case 'u': {
      uint32_t cp = 0;
      if (!scan_hex4(s, i, cp)) return false;
      if (cp >= 0xDC00 && cp <= 0xDFFF) return false;
      if (cp >= 0xD800 && cp <= 0xDBFF) {
        uint32_t low = 0;
        if (i + 2 > s.size() || s[i] != '\\' || s[i + 1] != 'u') return false;
        i += 2;
        if (!scan_hex4(s, i, low) || low < 0xDC00 || low > 0xDFFF) return false;
        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
      }
      if (out != nullptr) base::append_utf8(*out, static_cast<char32_t>(cp));
      return true;
    }
    default:
      return false;
  }
  if (out != nullptr) *out += plain;
  return true;
}

// True when one of the eight bytes of `w` ends a run of plain text in a string: a quote, a
// backslash or a control character (below 0x20). Each test is exact as a yes or no, whatever the
// bytes' order in the word.
bool has_stop_byte(uint64_t w) {
  constexpr uint64_t kOnes = 0x0101010101010101ULL;
  constexpr uint64_t kHighs = 0x8080808080808080ULL;
  const auto has_zero = [](uint64_t x) { return (x - kOnes) & ~x & kHighs; };
  const uint64_t quote = has_zero(w ^ (kOnes * '"'));
  const uint64_t backslash = has_zero(w ^ (kOnes * '\\'));
  const uint64_t control = (w - kOnes * 0x20) & ~w & kHighs;
  return (quote | backslash | control) != 0;
}

}  // namespace

bool scan_json_string(std::string_view s, size_t& i, std::string* out, bool* escaped) {
  size_t at = i + 1;
  size_t run = at;
  bool any_escape = false;
  while (at < s.size()) {
    // Whole words of plain text first: a dictated text is mostly that.
    while (s.size() - at >= 8) {
      uint64_t word = 0;
      std::memcpy(&word, s.data() + at, 8);
      if (has_stop_byte(word)) break;
      at += 8;
    }
    if (at >= s.size()) break;
    const auto c = static_cast<unsigned char>(s[at]);
    if (c == '"') {
      if (out != nullptr) out->append(s.data() + run, at - run);
      if (escaped != nullptr) *escaped = any_escape;
      i = at + 1;
      return true;
    }
    if (c < 0x20) return false;
    if (c != '\\') {
      ++at;
      continue;
    }
    any_escape = true;
    if (out != nullptr) out->append(s.data() + run, at - run);
    ++at;
    if (!scan_escape(s, at, out)) return false;
    run = at;
  }
  return false;
}

bool scan_json_integer(std::string_view s, size_t& i, ScannedInteger& out) {
  if (i >= s.size()) return false;
  const bool negative = s[i] == '-';
  size_t at = negative ? i + 1 : i;
  if (at >= s.size() || s[at] < '0' || s[at] > '9') return false;
  if (s[at] == '0' && at + 1 < s.size() && s[at + 1] >= '0' && s[at + 1] <= '9') return false;
  uint64_t value = 0;
  for (; at < s.size() && s[at] >= '0' && s[at] <= '9'; ++at) {
    const auto d = static_cast<uint64_t>(s[at] - '0');
    if (value > (UINT64_MAX - d) / 10) return false;
    value = value * 10 + d;
  }
  if (at < s.size() && (s[at] == '.' || s[at] == 'e' || s[at] == 'E')) return false;
  if (negative && value > static_cast<uint64_t>(INT64_MAX) + 1) return false;
  out = ScannedInteger{negative, value};
  i = at;
  return true;
}

}  // namespace scrivlane::bridge
